// Single DES (ECB, CBC, and CFB and OFB with 64-bit feedback) over a caller's buffer, and
// the weak-key test.  The key schedule is made per call on the stack: nothing is shared
// between calls or threads, and the caller's key is only read.
#include <string.h>

#include <array>

#include "cipher/zavencrypt.h"

namespace {

using Table = std::array<uint8_t, 64>;

// Bit positions count from 1 at the most significant bit, as the standard numbers them.
constexpr uint8_t kPc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                              35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                              46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
// PC2 picks the 48 bits of each round key from the 56-bit C and D halves joined as C then D, using
// the same 1-based, most-significant-first numbering.
constexpr uint8_t kPc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                              26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// Bits that C and D rotate left by before each round's key is taken. The rotations build up from
// round to round, because c and d carry over in MakeSubkeys.
constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
// The permutation applied to the 32-bit S-box output. MakeSp folds it into kSp, so it is never
// applied at run time.
constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
// Indexed as box, then row (0..3), then column (0..15). MakeSp builds the row and column from the
// six input bits.
constexpr uint8_t kSbox[8][4][16] = {
    {{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
     {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
     {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
     {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13}},
    {{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
     {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
     {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
     {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9}},
    {{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
     {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
     {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
     {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12}},
    {{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
     {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
     {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
     {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14}},
    {{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
     {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
     {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
     {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3}},
    {{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
     {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
     {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
     {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13}},
    {{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
     {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
     {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
     {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12}},
    {{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
     {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
     {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
     {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}}};

constexpr bool SboxRowsArePermutations() {
    for (const auto& box : kSbox) {
        for (const auto& row : box) {
            unsigned seen = 0;
            // Each of the 16 values sets its own bit of the mask. If a value appears twice, some
            // other value is missing, and its bit stays clear.
            for (uint8_t v : row) seen |= 1u << v;
            if (seen != 0xffff) return false;
        }
    }
    return true;
}
static_assert(SboxRowsArePermutations(), "every S-box row holds 0..15 once");

// The initial permutation: rows start at 58, 60, 62, 64, 57, 59, 61, 63 and step down by 8.
constexpr Table MakeIp() {
    Table ip{};
    for (int row = 0; row < 8; ++row) {
        // Each row counts down by 8 from its start. Row 0 runs 58, 50, ..., 2 and row 7 runs 63,
        // 55, ..., 7.
        const int start = row < 4 ? 58 + 2 * row : 57 + 2 * (row - 4);
        for (int col = 0; col < 8; ++col) ip[8 * row + col] = static_cast<uint8_t>(start - 8 * col);
    }
    return ip;
}

constexpr Table Inverse(const Table& t) {
    Table inv{};
    // t[i] is the 1-based source of output bit i + 1, so the inverse sends that source back to i +
    // 1. This needs t to name each of 1..64 exactly once, or some entries stay zero.
    for (int i = 0; i < 64; ++i) inv[t[i] - 1] = static_cast<uint8_t>(i + 1);
    return inv;
}

constexpr Table kIp = MakeIp();
constexpr Table kFp = Inverse(kIp);
static_assert(kIp[0] == 58 && kIp[63] == 7 && kFp[0] == 40 && kFp[63] == 25, "IP and its inverse");

// Picks `n_out` bits of an `n_in`-bit value by the table.
constexpr uint64_t Permute(uint64_t in, const uint8_t* table, int n_out, int n_in) {
    uint64_t out = 0;
    // Table entry k means bit k counted from the top of an n_in-bit value, found at shift n_in -
    // k. For example, entry 1 of a 64-bit input reads bit 63. The first table entry becomes the
    // output's most significant bit.
    for (int i = 0; i < n_out; ++i) out = (out << 1) | ((in >> (n_in - table[i])) & 1);
    return out;
}

// S-box i and the permutation P in one table, indexed by the six raw input bits.
using SpTables = std::array<std::array<uint32_t, 64>, 8>;
constexpr SpTables MakeSp() {
    SpTables sp{};
    for (int i = 0; i < 8; ++i) {
        for (int v = 0; v < 64; ++v) {
            // The row comes from the outer bits 5 and 0, and the column from the middle bits 4..1.
            // For example, v = 0b100001 gives row 3, column 0. S-box i's nibble is placed where P
            // expects it, 28 - 4i bits up.
            const int row = ((v >> 4) & 2) | (v & 1);
            const int col = (v >> 1) & 0xf;
            const uint64_t s = uint64_t{kSbox[i][row][col]} << (28 - 4 * i);
            // P only moves bits, so applying it to each nibble alone and ORing the results, as
            // Feistel does, equals applying it once to all 32 bits.
            sp[i][v] = static_cast<uint32_t>(Permute(s, kP, 32, 32));
        }
    }
    return sp;
}
constexpr SpTables kSp = MakeSp();

// Masking both shift counts keeps k = 0 from shifting by 32, which C++ leaves undefined. With k =
// 0 the result is just x.
constexpr uint32_t Rotl32(uint32_t x, int k) { return (x << (k & 31)) | (x >> ((32 - k) & 31)); }

struct Subkeys {
    uint64_t k[16];  // 48 bits each
};

void MakeSubkeys(const unsigned char* key, Subkeys* out) {
    uint64_t k = 0;
    // The key is read big-endian. PC1 never names positions 8, 16, ..., 64, so the lowest bit of
    // each key byte has no effect on the subkeys.
    for (int i = 0; i < 8; ++i) k = (k << 8) | key[i];
    const uint64_t cd = Permute(k, kPc1, 56, 64);
    uint32_t c = static_cast<uint32_t>(cd >> 28);
    uint32_t d = static_cast<uint32_t>(cd & 0xfffffff);
    for (int r = 0; r < 16; ++r) {
        // This is a 28-bit rotation. The mask drops the bits that the left shift pushes above bit
        // 27.
        c = ((c << kShifts[r]) | (c >> (28 - kShifts[r]))) & 0xfffffff;
        d = ((d << kShifts[r]) | (d >> (28 - kShifts[r]))) & 0xfffffff;
        out->k[r] = Permute((uint64_t{c} << 28) | d, kPc2, 48, 56);
    }
}

uint32_t Feistel(uint32_t r, uint64_t subkey) {
    // The expansion E feeds S-box i with bits 4i .. 4i+5 of R rotated right by one.
    const uint32_t x = Rotl32(r, 31);
    uint32_t out = 0;
    for (int i = 0; i < 8; ++i) {
        // Rotating x left by 6 + 4i brings S-box i's six expanded bits to the bottom. The shift by
        // 42 - 6i lines up the subkey's i-th six-bit group, counted from the top of its 48 bits.
        const uint32_t six = (Rotl32(x, 6 + 4 * i) ^ static_cast<uint32_t>(subkey >> (42 - 6 * i))) & 0x3f;
        out |= kSp[i][six];
    }
    return out;
}

uint64_t Crypt(const Subkeys& keys, bool decrypt, uint64_t block) {
    const uint64_t ip = Permute(block, kIp.data(), 64, 64);
    uint32_t l = static_cast<uint32_t>(ip >> 32);
    uint32_t r = static_cast<uint32_t>(ip);
    for (int i = 0; i < 16; ++i) {
        // Decryption runs the same network with the subkeys in reverse order, from 15 down to 0.
        const uint32_t next = l ^ Feistel(r, keys.k[decrypt ? 15 - i : i]);
        l = r;
        r = next;
    }
    // The halves are joined as R then L, which undoes the swap made by the sixteenth round before
    // the final permutation.
    return Permute((uint64_t{r} << 32) | l, kFp.data(), 64, 64);
}

// Blocks are read and written big-endian, so byte 0 holds the top eight bits.
uint64_t Load64(const unsigned char* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}

void Store64(unsigned char* p, uint64_t v) {
    for (int i = 7; i >= 0; --i, v >>= 8) p[i] = static_cast<unsigned char>(v);
}

// Zeros, eights 0x11, then the published weak keys and semi-weak pairs in odd parity.
constexpr unsigned char kWeakKeys[18][8] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11},
    {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01}, {0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE},
    {0xE0, 0xE0, 0xE0, 0xE0, 0xF1, 0xF1, 0xF1, 0xF1}, {0x1F, 0x1F, 0x1F, 0x1F, 0x0E, 0x0E, 0x0E, 0x0E},
    {0x01, 0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E}, {0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E, 0x01},
    {0x01, 0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1}, {0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1, 0x01},
    {0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE}, {0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01},
    {0x1F, 0xE0, 0x1F, 0xE0, 0x0E, 0xF1, 0x0E, 0xF1}, {0xE0, 0x1F, 0xE0, 0x1F, 0xF1, 0x0E, 0xF1, 0x0E},
    {0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E, 0xFE}, {0xFE, 0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E},
    {0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1, 0xFE}, {0xFE, 0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1}};

}  // namespace

void ZavDES(unsigned char* key, unsigned char* data, unsigned int size, QFDES_what what, QFDES_mode mode,
            unsigned char* iv) {
    // Any mode other than these three takes the ECB path in the switch, and its iv is neither read
    // nor written.
    const bool chained = mode == QFDES_cbc || mode == QFDES_cfb || mode == QFDES_ofb;
    const bool decrypt = what != QFDES_encrypt;
    Subkeys keys;
    MakeSubkeys(key, &keys);
    // Without an iv, chained modes start from an all-zero feedback block, and nothing is written
    // back.
    uint64_t feedback = (chained && iv) ? Load64(iv) : 0;
    const unsigned int blocks = size / 8;  // a tail shorter than a block stays as it was
    for (unsigned int b = 0; b < blocks; ++b) {
        unsigned char* p = data + 8 * static_cast<size_t>(b);
        const uint64_t in = Load64(p);
        uint64_t out;
        switch (mode) {
            case QFDES_cbc:
                // In CBC, encryption XORs the previous ciphertext block into the input before the
                // cipher, and decryption XORs it in afterwards. Either way, the ciphertext block
                // becomes the next feedback.
                out = decrypt ? Crypt(keys, true, in) ^ feedback : Crypt(keys, false, in ^ feedback);
                feedback = decrypt ? in : out;
                break;
            case QFDES_cfb:  // both directions only encrypt the feedback block
                out = in ^ Crypt(keys, false, feedback);
                // The feedback is always the ciphertext block: the input when decrypting and the
                // output when encrypting.
                feedback = decrypt ? in : out;
                break;
            case QFDES_ofb:
                // The OFB keystream depends only on the key and iv, not on the data, so encryption
                // and decryption are the same code.
                feedback = Crypt(keys, false, feedback);
                out = in ^ feedback;
                break;
            default:
                out = Crypt(keys, decrypt, in);
                break;
        }
        Store64(p, out);
    }
    // Writing the last feedback back into iv lets a later call continue the same chain over more
    // data.
    if (chained && iv) Store64(iv, feedback);
    // explicit_bzero wipes the subkeys in a way the compiler may not remove as a dead store.
    explicit_bzero(&keys, sizeof keys);
}

// Reads exactly 8 bytes of key. Only a byte-for-byte match with a listed entry counts, parity bits
// included.
int IsWeakDesKey(unsigned char* key) {
    for (const auto& weak : kWeakKeys) {
        if (memcmp(key, weak, sizeof weak) == 0) return 1;
    }
    return 0;
}
