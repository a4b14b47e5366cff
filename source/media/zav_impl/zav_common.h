/*
 * zav_common.h - free functions every class of the legacy stack shares: checksum, bit
 * fields of header words, byte-order swaps of word runs, address tests, an MSB-first
 * bit reader with Exp-Golomb codes, the first part of an H.264 slice header, and the
 * H.263 and H.261 picture-size probes. No state; re-entrant.
 *
 * The bit readers never touch a byte at or past the end of their buffer: bits beyond
 * the end read as zero.
 */
#ifndef SOURCE_MEDIA_ZAV_IMPL_ZAV_COMMON_H
#define SOURCE_MEDIA_ZAV_IMPL_ZAV_COMMON_H

#include "source/os/vorl_types.h"

namespace zav {

/* memcpy kept out of line: where the compiler knows a small bound on the size it expands
 * the copy inline as a string move, several times slower than the library's copy for
 * packet-sized runs. */
void ZavCopy(void* pDst, const void* pSrc, size_t size);

u16 CalcChecksum(u16* wBuffer, s32 nSize);
u32 SetBitField(u32 dwValue, u32 dwBitField, s32 nStartBit, s32 nBits);
u32 GetBitField(u32 dwValue, s32 nStartBit, s32 nBits);
/* A fresh SSRC from the library's random source (never 0). */
u32 GetExclusiveSSRC(void);
/* Reverses the byte order of nSize 32-bit words from word index nStartIndex, in place. */
void ConvertH2N(u8* pBuf, s32 nStartIndex, s32 nSize);
void ConvertN2H(u8* pBuf, s32 nStartIndex, s32 nSize);
/* The address as it lies in memory in network order. */
BOOL32 IsMCastAddr(u32 dwIP);
BOOL32 IsBCastAddr(u32 dwIP);
u8 GetSystemByteOrderType(void);

/* Bit reader state; the caller owns it. */
typedef struct tagBitStream {
    u8* pu8Start;
    u8* pu8P;
    u8* pu8End;
    s32 s32Left; /* unread bits of *pu8P, 8..1 */
} TBitStream;

void stdh264_bs_init(TBitStream* s, void* p_data, s32 i_data);
s32 stdh264_bs_pos(TBitStream* s);
s32 stdh264_bs_eof(TBitStream* s);
u32 stdh264_bs_read(TBitStream* s, s32 i_count);
u32 stdh264_bs_read1(TBitStream* s);
u32 stdh264_bs_show(TBitStream* s, s32 i_count);
void stdh264_bs_skip(TBitStream* s, s32 i_count);
s32 stdh264_bs_read_ue(TBitStream* s);
s32 stdh264_bs_read_se(TBitStream* s);
s32 stdh264_bs_read_te(TBitStream* s, s32 x);

/* The H.263 analyser's reader: the same reader under its own names. */
inline void Stdh263_BsInit(TBitStream* s, void* p_data, s32 i_data) { stdh264_bs_init(s, p_data, i_data); }
inline u32 Stdh263_BsRead(TBitStream* s, s32 i_count) { return stdh264_bs_read(s, i_count); }
inline u32 Stdh263_BsRead1(TBitStream* s) { return stdh264_bs_read1(s); }
inline u32 Stdh263_BsShow(TBitStream* s, s32 i_count) { return stdh264_bs_show(s, i_count); }
inline void Stdh263_BsSkip(TBitStream* s, s32 i_count) { stdh264_bs_skip(s, i_count); }

enum stdh264SliceType { P_SLICE = 0, B_SLICE = 1, I_SLICE = 2, SP_SLICE = 3, SI_SLICE = 4 };

typedef struct {
    u16 first_mb_in_slice;
    u16 slice_type; /* 0..4 */
    u16 pic_parameters_set_id;
} Tstdh264Dec_SliceHeaderData;

s32 stdh264_FirstPartOfSliceHeader(TBitStream* s, Tstdh264Dec_SliceHeaderData* dec_slice_header);

typedef struct {
    s16 s16PictureType;
    s32 s32Width;
    s32 s32Height;
    u8 u8SourceFormat;
} TH263DecFrameHeader;

extern const s32 as32Width[8];
extern const s32 as32Height[8];

BOOL32 Stdh263_GetH263PicInfo(u8* pu8BitStream, s32 s32BitSteamLen, TH263DecFrameHeader* ptFrameHeader);
/* Reads up to 5 bytes of pBitstream. */
BOOL32 Stdh261_H261Analyzer(u8* pBitstream, u16* Width, u16* Height);

}  // namespace zav

#endif /* SOURCE_MEDIA_ZAV_IMPL_ZAV_COMMON_H */
