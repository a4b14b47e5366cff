// The erasure codec facade.
#include "source/alfec/zav_fec.h"

#include <new>

#include "source/alfec/vrs_fec.h"

// Any type other than ZAVFEC_VRS gives null, and the nothrow new also gives null when memory runs
// out. A direction other than ZAVFEC_ENCODE makes a decoder, which encode refuses.
zavfec_t zavfec_create(zavfec_type_t type, zavfec_dir_t dir) {
    if (type != ZAVFEC_VRS) return nullptr;
    return new (std::nothrow) vrs_fec(dir == ZAVFEC_ENCODE);
}

s32 zavfec_set_parameter(zavfec_t id, zavfec_param_t* param) { return id->set_param(param); }

s32 zavfec_encode(zavfec_t id, zavfec_source_sym_t* sources, s32 source_num, zavfec_repaire_sym_t* repairs,
                  s32 repaire_num) {
    return id->encode(sources, source_num, repairs, repaire_num);
}

s32 zavfec_decode(zavfec_t id, zavfec_source_sym_t* sources, s32 source_num, zavfec_repaire_sym_t* repairs,
                  s32 repaire_num) {
    return id->decode(sources, source_num, repairs, repaire_num);
}

s32 zavfec_get_repaire_sym_size(zavfec_t id, zavfec_source_sym_t* sources, s32 source_num) {
    return id->get_repaire_data_size(sources, source_num);
}

s32 zavfec_get_max_source_sym_size(zavfec_t id, zavfec_repaire_sym_t* repairs, s32 repaire_num) {
    return id->get_max_source_data_size(repairs, repaire_num);
}

// The virtual destructor reaches vrs_fec's, which frees both matrices.
s32 zavfec_destroy(zavfec_t id) {
    delete id;
    return VORL_OK;
}
