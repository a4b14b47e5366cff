/*
 * zav_fec.h - the erasure codec facade of the application-layer FEC: a block of k source
 * symbols and m repair symbols of individual lengths, any k of which restore the others.
 * The codec keeps no packets and no time; the caller owns every buffer.
 *
 * Calling order: zavfec_create, zavfec_set_parameter (again whenever k or m change), any
 * number of encode or decode calls, zavfec_destroy. The facade checks nothing itself: the
 * handle must be a live codec.
 */
#ifndef SOURCE_ALFEC_ZAV_FEC_H
#define SOURCE_ALFEC_ZAV_FEC_H

#include "source/common/vorl_types.h"

typedef enum zavfec_type_t {
    ZAVFEC_2D = 1,
    ZAVFEC_VRS = 2, /* Vandermonde Reed-Solomon: the only one built */
    ZAVFEC_CRS = 3,
    ZAVFEC_LDPC = 4,
    ZAVFEC_RAPTORQ = 5,
} zavfec_type_t;

typedef enum zavfec_dir_t {
    ZAVFEC_ENCODE = 1,
    ZAVFEC_DECODE = 2,
} zavfec_dir_t;

typedef enum zavfec_sym_status {
    ZAVFEC_SYM_AVAIL = 0,
    ZAVFEC_SYM_LOST = 1,
    ZAVFEC_SYM_RECOVERED = 2,
} zavfec_sym_status;

/* One symbol, owned by the caller. */
typedef struct zavfec_source_sym_t {
    u8* data;
    s32 data_len; /* symbols of one block may differ in length */
    zavfec_sym_status status;
} zavfec_source_sym_t;
typedef zavfec_source_sym_t zavfec_repaire_sym_t;

typedef struct zavfec_param_t {
    s32 source_syms_num;  /* k */
    s32 repaire_syms_num; /* m */
} zavfec_param_t;

class zavfec;
typedef zavfec* zavfec_t;

/* A new codec of `type` for `dir`, without parameters; NULL for a type not built. */
zavfec_t zavfec_create(zavfec_type_t type, zavfec_dir_t dir);
/* VORL_EPARAM (null, k or m below 1, k + m above 255), VORL_ENOMEMORY, VORL_OK. */
s32 zavfec_set_parameter(zavfec_t id, zavfec_param_t* param);
/* Fills the m repair symbols from the k sources. Each repair buffer is zero-filled, has a
 * positive length and is at least as long as every source. VORL_EPARAM (null arrays,
 * counts other than k and m), VORL_ENOTSUPP (a decoder), VORL_ENOTINITED (no matrix). */
s32 zavfec_encode(zavfec_t id, zavfec_source_sym_t* sources, s32 source_num, zavfec_repaire_sym_t* repairs,
                  s32 repaire_num);
/* Rebuilds the lost sources (zero-filled buffers of the lengths to recover) from the
 * available symbols and marks them ZAVFEC_SYM_RECOVERED. VORL_OK (also with nothing lost),
 * VORL_EPARAM, VORL_ENOTINITED (no matrix), VORL_EUNDEF (too few symbols, or singular),
 * VORL_ENOMEMORY. */
s32 zavfec_decode(zavfec_t id, zavfec_source_sym_t* sources, s32 source_num, zavfec_repaire_sym_t* repairs,
                  s32 repaire_num);
/* The longest data_len among the symbols not lost (0 for none): the length of a repair. */
s32 zavfec_get_repaire_sym_size(zavfec_t id, zavfec_source_sym_t* sources, s32 source_num);
/* The same over repair symbols: the bound of a recovered length. */
s32 zavfec_get_max_source_sym_size(zavfec_t id, zavfec_repaire_sym_t* repairs, s32 repaire_num);
/* Destroys the codec and its matrices; NULL is ignored. Always VORL_OK. */
s32 zavfec_destroy(zavfec_t id);

/* The codec interface behind the facade. */
class zavfec {
public:
    zavfec(zavfec_type_t type, bool encoder) : is_encoder(encoder), fec_type(type) {}
    virtual ~zavfec() = default;
    zavfec(const zavfec&) = delete;
    zavfec& operator=(const zavfec&) = delete;

    virtual s32 set_param(zavfec_param_t* param) = 0;
    virtual s32 encode(zavfec_source_sym_t* sources, s32 source_num, zavfec_repaire_sym_t* repairs,
                       s32 repaire_num) = 0;
    virtual s32 decode(zavfec_source_sym_t* sources, s32 source_num, zavfec_repaire_sym_t* repairs,
                       s32 repaire_num) = 0;
    virtual s32 get_repaire_data_size(zavfec_source_sym_t* sources, s32 count) = 0;
    virtual s32 get_max_source_data_size(zavfec_repaire_sym_t* repairs, s32 count) = 0;

    bool is_encoder;
    zavfec_type_t fec_type;
};

#endif /* SOURCE_ALFEC_ZAV_FEC_H */
