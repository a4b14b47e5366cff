/*
 * zavvorlaneimpl_parse.h - what the receiver learns from H.264 and H.265 streams: Annex B
 * NAL units, Exp-Golomb codes, the picture size in a sequence parameter set, and the
 * key-frame rewrite (SEI drop, repeated PPS drop, 4-byte alignment). Every reader here is
 * bounded by the length it is given: parameter sets come from the network.
 */
#ifndef BINDING_OMBRIX_COMPATIBLE_ZAVVORLANEIMPL_PARSE_H
#define BINDING_OMBRIX_COMPATIBLE_ZAVVORLANEIMPL_PARSE_H

#include "source/common/vorl_frame.h"
#include "source/os/vorl_types.h"

/* A bit reader over one NAL unit; a read past the end sets `overrun` and yields 0 bits. */
struct zav_bit_reader {
    const u8* data;
    u32 bits; /* bits available */
    u32 pos;  /* next bit, from the top bit of byte 0 */
    bool overrun;
};
void zav_bits_init(zav_bit_reader* r, const u8* data, u32 bytes);
/* `n` (0..32) bits, most significant first. */
u32 H264ReadBits(zav_bit_reader* r, u32 n);
/* One unsigned Exp-Golomb code; 0xFFFFFFFF (67 bits consumed) past 32 leading zeros. */
u32 zav_bits_ue(zav_bit_reader* r);
/* One signed Exp-Golomb code (H.264 9.1.1 mapping). */
s32 zav_bits_se(zav_bit_reader* r);

/* One unsigned Exp-Golomb code at `BitOffset` of `bs` (`bs_len` bytes): the value, with
 * its length in bits in *len. 33 leading zeros give 0xFFFFFFFF with length 67; a code
 * that does not fit gives 0xFFFFFFFF with *len 0. */
u32 H264ReadGolomb_ue(const u8* bs, u32 bs_len, u32 BitOffset, u32* len);

/* The next Annex B NAL unit of `data`: 0 found with another unit after it, 1 the last
 * unit, -1 none. *start_code_size is the offset of the unit's header byte (leading bytes
 * and the start code), *nalu_size its length without trailing zero bytes. Reads only
 * inside `len`. */
s32 FindNALU(const u8* data, u32 len, u32* start_code_size, u32* nalu_size);

/* The H.264 SPS after its NAL header (`len` bytes, emulation-prevention bytes left in):
 * the frame's width, height and high-profile flag. FALSE, with width and height 0, when
 * the syntax runs past `len` or a count is beyond what the standard allows. */
bool ParseH264Sps(vorl_frame_t* frame, const u8* SpsData, u32 len);
/* The H.265 SPS RBSP after its two-byte NAL header: the coded luma size. FALSE (size 0)
 * for a malformed or truncated one. */
bool ParseH265Sps(vorl_frame_t* frame, const u8* SpsData, u32 len);

/* Copies `len` bytes of `src` into `dst` (room for `len`) leaving out the 03 of every
 * 00 00 03; the bytes written. */
u32 zav_extract_rbsp(const u8* src, u32 len, u8* dst);

/* H.264 key-frame rewrite output. */
struct zav_h264_rewrite {
    u8* buf;       /* the rebuilt frame; grown with realloc as needed */
    u32 cap;       /* its size */
    u32 out_len;   /* bytes written */
    s64 data_size; /* the received size less dropped units plus padding */
    bool rebuilt;  /* the walk reached the last unit: buf holds the frame */
    bool no_memory;
};

/* Persistent per-stream state of the walk. */
struct zav_h264_walk_state {
    bool check_264_flag;
    u16 width, height; /* remembered picture size */
    bool high_profile;
    bool saw_sps_size; /* an SPS of this frame gave a size */
};

/* Walks one complete H.264 key frame (`data`, `len`) with the post-processing `flags`:
 * learns the picture size from its SPS and, when the state allows, rebuilds the frame
 * into `out`. `frame` receives the SPS reading. */
void zav_h264_walk(vorl_frame_t* frame, const u8* data, u32 len, u16 flags, zav_h264_walk_state* st,
                   zav_h264_rewrite* out);

/* Extracts the RBSP of `len` bytes at `src` into scratch it owns; null without memory. */
typedef u8* (*zav_rbsp_extractor)(void* ctx, const u8* src, u16 len, u16* out_len);

/* Walks a complete H.265 frame for its SPS. 1 when an SPS gave a size, 0 when none did,
 * -1 when the RBSP scratch could not be had. */
s32 zav_h265_walk(vorl_frame_t* frame, const u8* data, u32 len, zav_rbsp_extractor extract, void* ctx);

#endif /* BINDING_OMBRIX_COMPATIBLE_ZAVVORLANEIMPL_PARSE_H */
