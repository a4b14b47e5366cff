// Legacy stack utilities: checksum, bit fields, byte order, address tests, bit reader
// and the picture-header probes.
#include "source/media/zav_impl/zav_common.h"

#include <string.h>

#include "source/media/zav_impl/zav_platform.h"
#include "source/os/vorl_util.h"

namespace zav {

namespace {

// Entry n has the low n bits set, for n from 0 to 32. The bit reader indexes it with counts up to
// 32 and with the 1..8 bits left in a byte, so kMask[3] is 0x7 and kMask[32] keeps the whole word.
constexpr u32 kMask[33] = {
    0x0,        0x1,        0x3,        0x7,        0xf,        0x1f,       0x3f,       0x7f,       0xff,
    0x1ff,      0x3ff,      0x7ff,      0xfff,      0x1fff,     0x3fff,     0x7fff,     0xffff,     0x1ffff,
    0x3ffff,    0x7ffff,    0xfffff,    0x1fffff,   0x3fffff,   0x7fffff,   0xffffff,   0x1ffffff,  0x3ffffff,
    0x7ffffff,  0xfffffff,  0x1fffffff, 0x3fffffff, 0x7fffffff, 0xffffffff};

// The byte at offset `i` from the read position, 0 at or past the end.
inline u32 ByteAt(const TBitStream* s, s32 i) { return s->pu8End - s->pu8P > i ? s->pu8P[i] : 0; }

}  // namespace

void ZavCopy(void* pDst, const void* pSrc, size_t size) { memcpy(pDst, pSrc, size); }

// Computes the one's-complement sum of the buffer, read as native-order 16-bit words. nSize counts
// bytes, not words. A trailing odd byte is added as its plain value. A null buffer skips the loop,
// so the result is then ~0, which is 0xFFFF.
u16 CalcChecksum(u16* wBuffer, s32 nSize) {
    u64 sum = 0;
    const u8* p = reinterpret_cast<const u8*>(wBuffer);
    if (p) {
        while (nSize > 1) {
            u16 word;
            memcpy(&word, p, 2);
            sum += word;
            p += 2;
            nSize -= 2;
        }
        if (nSize == 1) sum += *p;
    }
    // Two folds carry everything above bit 15 back into the low half. A sum of 0x2FFFE folds to
    // 0xFFFE + 0x2 = 0x10000, then to 0x10001; its complement, cut to 16 bits, is 0xFFFE.
    sum = (sum & 0xFFFF) + (sum >> 16);
    sum += sum >> 16;
    return static_cast<u16>(~sum);
}

u32 SetBitField(u32 dwValue, u32 dwBitField, s32 nStartBit, s32 nBits) {
    const u32 mask = kMask[nBits & 31];
    // The cleared field and the shifted insert share no bits, so the addition cannot carry and
    // acts as a bitwise or.
    return (dwValue & ~(mask << nStartBit)) + ((dwBitField & mask) << nStartBit);
}

// Shifts the field down to bit 0 and masks it. GetBitField(0xFF50, 4, 4) returns 0x5, the inverse
// of the SetBitField example.
u32 GetBitField(u32 dwValue, s32 nStartBit, s32 nBits) { return (dwValue >> nStartBit) & kMask[nBits & 31]; }

u32 GetExclusiveSSRC(void) {
    // The library's generator, not srand(tick): two sessions made in one tick differ.
    u32 ssrc;
    do {
        ssrc = static_cast<u32>(vorl_rand());
    } while (ssrc == 0);
    return ssrc;
}

// Swaps the four bytes of each word unconditionally, so the result is the same on any host.
// nStartIndex counts words: index 2 starts at byte 8, and the buffer must hold (nStartIndex +
// nSize) * 4 bytes. A null buffer or an nSize of 0 or less does nothing.
void ConvertH2N(u8* pBuf, s32 nStartIndex, s32 nSize) {
    if (!pBuf || nSize <= 0) return;
    u8* p = pBuf + static_cast<size_t>(nStartIndex) * 4;
    for (s32 i = 0; i < nSize; ++i, p += 4) {
        u32 w;
        // The word is copied in and out with memcpy, so pBuf need not be 4-byte aligned.
        memcpy(&w, p, 4);
        w = __builtin_bswap32(w);
        memcpy(p, &w, 4);
    }
}

// Reversing the bytes twice restores them, so both directions use the same swap.
void ConvertN2H(u8* pBuf, s32 nStartIndex, s32 nSize) { ConvertH2N(pBuf, nStartIndex, nSize); }

BOOL32 IsMCastAddr(u32 dwIP) {
    u8 octets[4];
    memcpy(octets, &dwIP, 4);
    return octets[0] >= 224 && octets[0] <= 239;
}

BOOL32 IsBCastAddr(u32 dwIP) {
    u8 octets[4];
    memcpy(octets, &dwIP, 4);
    return octets[3] == 255;
}

// Returns the fixed value 2 without probing the host.
u8 GetSystemByteOrderType(void) { return 2; }

// ---- bit reader ----

void stdh264_bs_init(TBitStream* s, void* p_data, s32 i_data) {
    // A null pointer or a length of 0 or less sets pu8End to pu8Start. Then eof reports 1 at once
    // and every read returns 0. An s32Left of 8 means the first byte is still whole.
    s->pu8Start = static_cast<u8*>(p_data);
    s->pu8P = s->pu8Start;
    s->pu8End = s->pu8Start + (p_data && i_data > 0 ? i_data : 0);
    s->s32Left = 8;
}

// Counts eight bits per byte already passed, plus the bits taken from the current byte. With pu8P
// one byte past the start and s32Left at 5, this gives 8 + 3 = 11.
s32 stdh264_bs_pos(TBitStream* s) { return static_cast<s32>(8 * (s->pu8P - s->pu8Start) + 8 - s->s32Left); }

s32 stdh264_bs_eof(TBitStream* s) { return s->pu8P >= s->pu8End ? 1 : 0; }

// Reads MSB first and returns the bits right-aligned. Counts over 32 are cut to 32, and counts of
// 0 or less return 0 without moving. If the end comes mid-read, the bits already taken keep their
// high positions and the missing low bits are zero.
u32 stdh264_bs_read(TBitStream* s, s32 i_count) {
    u32 result = 0;
    if (i_count > 32) i_count = 32;
    while (i_count > 0) {
        if (s->pu8P >= s->pu8End) break;
        // shr is what remains of the current byte after the request. A value of 0 or more means
        // the whole request fits in this byte.
        const s32 shr = s->s32Left - i_count;
        if (shr >= 0) {
            // For example, with s32Left 8, a count of 3 and byte 0xA5: shr is 5, 0xA5 >> 5 is 5,
            // masking to 3 bits keeps 5, and s32Left drops to 5.
            result |= (static_cast<u32>(*s->pu8P) >> shr) & kMask[i_count];
            s->s32Left -= i_count;
            // A byte emptied exactly moves the reader on, which keeps s32Left within 1..8.
            if (s->s32Left == 0) {
                s->pu8P++;
                s->s32Left = 8;
            }
            return result;
        }
        // The request spans bytes, so all remaining bits of this byte go above the -shr bits still
        // owed. With s32Left 3, count 5 and low bits 101: shr is -2, the result gets 10100, and
        // the next byte supplies the last 2 bits.
        result |= (static_cast<u32>(*s->pu8P) & kMask[s->s32Left]) << -shr;
        i_count -= s->s32Left;
        s->pu8P++;
        s->s32Left = 8;
    }
    return result;
}

// Decrements s32Left first so that it names the bit to read: from a whole byte, the first call
// returns bit 7. At the end it returns 0 and the position stays.
u32 stdh264_bs_read1(TBitStream* s) {
    if (s->pu8P >= s->pu8End) return 0;
    s->s32Left--;
    const u32 bit = (*s->pu8P >> s->s32Left) & 1;
    if (s->s32Left == 0) {
        s->pu8P++;
        s->s32Left = 8;
    }
    return bit;
}

// Peeks without moving. The four bytes from pu8P form a big-endian word, zero past the end. The
// left shift drops bits already read and the right shift aligns the request. Only 24 + s32Left
// bits lie in that window, so a request for more gets zero low bits. Bytes 00 00 80 with a whole
// first byte give show(17) == 1.
u32 stdh264_bs_show(TBitStream* s, s32 i_count) {
    if (s->pu8P >= s->pu8End || i_count <= 0) return 0;
    if (i_count > 32) i_count = 32;
    const u32 word = (ByteAt(s, 0) << 24) | (ByteAt(s, 1) << 16) | (ByteAt(s, 2) << 8) | ByteAt(s, 3);
    return (word << (8 - s->s32Left)) >> (32 - i_count);
}

// Advances without reading, in 64-bit arithmetic so large counts cannot overflow. With s32Left 3,
// skipping 11 gives left = -8, advance = 8 / 8 + 1 = 2 and s32Left = -8 + 16 = 8. The reader lands
// at the start of the byte after next.
void stdh264_bs_skip(TBitStream* s, s32 i_count) {
    if (i_count <= 0) return;
    s64 left = static_cast<s64>(s->s32Left) - i_count;
    if (left > 0) {
        s->s32Left = static_cast<s32>(left);
        return;
    }
    const s64 advance = (-left) / 8 + 1;
    if (advance >= s->pu8End - s->pu8P) {
        // Skipping past the end parks the reader at the end: every later bit reads 0.
        s->pu8P = s->pu8End > s->pu8P ? s->pu8End : s->pu8P;
        s->s32Left = 8;
        return;
    }
    s->pu8P += advance;
    s->s32Left = static_cast<s32>(left + 8 * advance);
}

// Decodes an unsigned Exp-Golomb code. Zeros are counted up to the 1 bit, which read1 consumes,
// and then that many bits follow. Bits 00111 give i = 2 and 2^2 - 1 + 3 = 6. The count stops at 32
// or at the end of the buffer. At 32 the u32 sum wraps and the s32 result can be negative, which
// the parameter-set readers' range checks refuse.
s32 stdh264_bs_read_ue(TBitStream* s) {
    s32 i = 0;
    while (stdh264_bs_read1(s) == 0 && s->pu8P < s->pu8End && i < 32) i++;
    return static_cast<s32>(static_cast<u32>((u64{1} << i) - 1) + stdh264_bs_read(s, i));
}

// Odd codes map to positive values and even codes to negative ones, so 0, 1, 2, 3, 4 give 0, 1,
// -1, 2, -2.
s32 stdh264_bs_read_se(TBitStream* s) {
    const s32 k = stdh264_bs_read_ue(s);
    const u32 uk = static_cast<u32>(k);
    return (uk & 1) ? static_cast<s32>((uk + 1) / 2) : -static_cast<s32>(uk / 2);
}

// x is the element's range. A range of 1 reads one inverted bit, more than 1 reads a ue code, and
// 0 or less reads nothing and returns 0.
s32 stdh264_bs_read_te(TBitStream* s, s32 x) {
    if (x == 1) return 1 - static_cast<s32>(stdh264_bs_read1(s));
    if (x > 1) return stdh264_bs_read_ue(s);
    return 0;
}

// Reads only first_mb_in_slice and slice_type and leaves pic_parameters_set_id as the caller set
// it. It always returns 0.
s32 stdh264_FirstPartOfSliceHeader(TBitStream* s, Tstdh264Dec_SliceHeaderData* hdr) {
    hdr->first_mb_in_slice = static_cast<u16>(stdh264_bs_read_ue(s));
    const s32 t = stdh264_bs_read_ue(s);
    // Types 5..9 fold onto 0..4, so 7 becomes 2, I_SLICE.
    hdr->slice_type = static_cast<u16>(t >= 5 ? t - 5 : t);
    return 0;
}

// ---- picture-header probes ----

const s32 as32Width[8] = {-1, 128, 176, 352, 704, 1408, 352, -1};
// Both tables are indexed by the 3-bit source format of the picture header. The -1 entries sit at
// 0, which the probe refuses, and at 7, which takes the extended-header path instead.
const s32 as32Height[8] = {-1, 96, 144, 288, 576, 1152, 288, -1};

namespace {
inline s32 TableSize(const s32* table, u32 code) { return static_cast<s32>(static_cast<s16>(table[code & 7])); }
}  // namespace

// Scans for a picture start, checks the fixed header bits, and fills width, height, coding type
// and source format. A failed check returns FALSE, possibly after some fields were written. With
// an extended header whose UFEP is 0 no format is read, so the format already in *ptFrameHeader
// decides the size.
BOOL32 Stdh263_GetH263PicInfo(u8* pu8BitStream, s32 s32BitSteamLen, TH263DecFrameHeader* ptFrameHeader) {
    if (!pu8BitStream || !ptFrameHeader) {
        ZavPrintf("Stdh263_GetH263PicInfo -->Bad Paramter!\n");
        return FALSE;
    }
    TBitStream bs;
    Stdh263_BsInit(&bs, pu8BitStream, s32BitSteamLen);
    bool found = false;
    // Tests one bit position per step for up to 40001 steps, about 5000 bytes, so a start code
    // lying deeper is not found. Past the end the reader stays parked and show returns 0.
    for (s32 i = 0; i < 40001; ++i) {
        if (bs.pu8P < bs.pu8End && Stdh263_BsShow(&bs, 17) == 1) {
            found = true;
            break;
        }
        Stdh263_BsSkip(&bs, 1);
    }
    if (!found) return FALSE;
    Stdh263_BsSkip(&bs, 17);
    // These 5 zero bits complete the 22-bit picture start code begun by the 17 matched bits.
    if (Stdh263_BsRead(&bs, 5) != 0) return FALSE;
    Stdh263_BsSkip(&bs, 8);  // temporal reference
    if (Stdh263_BsRead1(&bs) != 1) return FALSE;
    if (Stdh263_BsRead1(&bs) != 0) return FALSE;
    Stdh263_BsSkip(&bs, 3);
    const u32 format = Stdh263_BsRead(&bs, 3);
    if (format == 0) return FALSE;
    if (format != 7) {
        ptFrameHeader->u8SourceFormat = static_cast<u8>(format);
        ptFrameHeader->s32Width = TableSize(as32Width, format);
        ptFrameHeader->s32Height = TableSize(as32Height, format);
        ptFrameHeader->s16PictureType = static_cast<s16>(Stdh263_BsRead1(&bs));
        return TRUE;
    }
    // Extended PTYPE.
    const u32 ufep = Stdh263_BsRead(&bs, 3);
    s16 pictureType = 0;
    // UFEP 1 brings the optional part. Its 3-bit source format is kept; the following 11 mode bits
    // and 4 more bits are read and dropped unchecked.
    if (ufep == 1) {
        ptFrameHeader->u8SourceFormat = static_cast<u8>(Stdh263_BsRead(&bs, 3));
        Stdh263_BsSkip(&bs, 11);
        Stdh263_BsRead(&bs, 4);
    }
    // For UFEP 0 or 1 the mandatory part follows: a 3-bit picture type, 3 flag bits, and 3 bits
    // that must read 001.
    if (ufep < 2) {
        pictureType = static_cast<s16>(Stdh263_BsRead(&bs, 3));
        Stdh263_BsSkip(&bs, 3);
        if (Stdh263_BsRead(&bs, 3) != 1) return FALSE;
    }
    Stdh263_BsSkip(&bs, 1);  // CPM
    const u32 sourceFormat = ptFrameHeader->u8SourceFormat;
    // For the custom format, the size is read only when UFEP is non-zero; with UFEP 0 the size
    // fields keep their earlier values. A width code of 87 gives 4 * 87 + 4 = 352, and a height
    // code of 72 gives 288. An aspect code of 0 is refused, and code 15 brings two 8-bit values
    // that are dropped.
    if (sourceFormat == 6) {
        if (ufep != 0) {
            const u32 par = Stdh263_BsRead(&bs, 4);
            if (par == 0) return FALSE;
            ptFrameHeader->s32Width = static_cast<s32>(4 * Stdh263_BsRead(&bs, 9) + 4);
            if (Stdh263_BsRead1(&bs) != 1) return FALSE;
            ptFrameHeader->s32Height = static_cast<s32>(4 * Stdh263_BsRead(&bs, 9));
            if (par == 15) {
                Stdh263_BsRead(&bs, 8);
                Stdh263_BsRead(&bs, 8);
            }
        }
    } else {
        ptFrameHeader->s32Width = TableSize(as32Width, sourceFormat);
        ptFrameHeader->s32Height = TableSize(as32Height, sourceFormat);
    }
    // pictureType stays 0 when UFEP is 2 or more, because the mandatory part was not read.
    ptFrameHeader->s16PictureType = pictureType;
    return TRUE;
}

// Reads the first five bytes as a 40-bit big-endian value and tries the 20-bit start code 0x00010
// at bit offsets 0..7, so the code must begin in the first byte. At offset 0 the code fills bits
// 39..20, the temporal reference 19..15 and PTYPE 14..9. word = v >> 8 puts v bit 11, the fourth
// PTYPE bit, at 0x8: set means 352 x 288, clear means 176 x 144.
BOOL32 Stdh261_H261Analyzer(u8* pBitstream, u16* Width, u16* Height) {
    if (!pBitstream || !Width || !Height) return FALSE;
    u64 v = 0;
    for (int i = 0; i < 5; ++i) v = (v << 8) | pBitstream[i];
    for (int offset = 0; offset < 8; ++offset) {
        if (((v >> (20 - offset)) & 0xFFFFF) != 0x00010) continue;
        const u32 word = static_cast<u32>(v >> (8 - offset));
        if (word & 0x8) {
            *Width = 352;
            *Height = 288;
        } else {
            *Width = 176;
            *Height = 144;
        }
        return TRUE;
    }
    return FALSE;
}

}  // namespace zav
