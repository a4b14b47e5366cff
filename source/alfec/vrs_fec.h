/*
 * vrs_fec.h - the systematic Vandermonde Reed-Solomon erasure code over GF(2^8) behind the
 * zavfec facade. The (k + m) x k generator matrix has the identity on top, so sources go
 * out unchanged; it is built from k and m alone (both ends build the same one): the
 * Vandermonde matrix of the points 0, 1, alpha, alpha^2, ... times the inverse of its top
 * k x k block, which is inverted in O(k^2) through its Vandermonde form.
 */
#ifndef SOURCE_ALFEC_VRS_FEC_H
#define SOURCE_ALFEC_VRS_FEC_H

#include "source/alfec/zav_fec.h"

class vrs_fec : public zavfec {
public:
    explicit vrs_fec(bool encoder) : zavfec(ZAVFEC_VRS, encoder) {}
    ~vrs_fec() override;

    s32 set_param(zavfec_param_t* param) override;
    s32 encode(zavfec_source_sym_t* sources, s32 source_num, zavfec_repaire_sym_t* repairs,
               s32 repaire_num) override;
    s32 decode(zavfec_source_sym_t* sources, s32 source_num, zavfec_repaire_sym_t* repairs,
               s32 repaire_num) override;
    s32 get_repaire_data_size(zavfec_source_sym_t* sources, s32 count) override;
    s32 get_max_source_data_size(zavfec_repaire_sym_t* repairs, s32 count) override;

    /* The generator matrix, (k + m) x k row-major; null until set_param succeeds. */
    const u8* matrix() const { return encode_matrix; }

    s32 k = 0;
    s32 m = 0;

private:
    void free_matrices();

    u8* encode_matrix = nullptr;
    u8* decode_matrix = nullptr; /* k x k, kept from the first decode that needs it */
};

/* Writes the (k + m) x k generator matrix into `out`; false when k, m are out of range or
 * no work memory could be had. */
bool vrs_build_matrix(s32 k, s32 m, u8* out);
/* Inverts the k x k matrix in place (Gauss-Jordan with pivot search); false when singular. */
bool vrs_invert_matrix(u8* matrix, s32 k);

#endif /* SOURCE_ALFEC_VRS_FEC_H */
