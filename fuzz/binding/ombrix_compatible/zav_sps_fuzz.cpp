// Sequence parameter sets of any shape: the reader stays inside the unit it was given
// (the input is copied to a buffer of exactly its size), and a refused one learns no size.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "binding/ombrix_compatible/zavvorlaneimpl_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<u8> unit(data, data + size);
    vorl_frame_t frame{};
#if ZAV_FUZZ_H265
    std::vector<u8> rbsp(size ? size : 1);
    u32 n = zav_extract_rbsp(unit.data(), static_cast<u32>(size), rbsp.data());
    if (n > size) abort();
    bool ok = ParseH265Sps(&frame, rbsp.data(), n);
#else
    bool ok = ParseH264Sps(&frame, unit.empty() ? nullptr : unit.data(), static_cast<u32>(size));
#endif
    if (!ok && (frame.param.video.width != 0 || frame.param.video.height != 0)) abort();
    return 0;
}
