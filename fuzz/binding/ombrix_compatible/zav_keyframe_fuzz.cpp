// Key frames of any shape through the unit search, the H.264 rewrite (every flag
// combination, with a size known or not) and the H.265 walk: no read outside the frame,
// no write outside the rebuilt buffer, and the reported size is what was written.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "binding/ombrix_compatible/zavvorlaneimpl_parse.h"
#include "tests/binding/ombrix_compatible/zav_walk_reference.h"

namespace {

struct Scratch {
    std::vector<u8> buf;
};

u8* extract(void* ctx, const u8* src, u16 len, u16* out_len) {
    auto* s = static_cast<Scratch*>(ctx);
    s->buf.assign(len ? len : 1, 0);
    *out_len = static_cast<u16>(zav_extract_rbsp(src, len, s->buf.data()));
    return s->buf.data();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const u16 flags = data[0] & 7;
    const bool known = data[1] & 1;
    std::vector<u8> frame_bytes(data + 2, data + size);
    const u32 len = static_cast<u32>(frame_bytes.size());

    u32 pos = 0;
    while (pos < len) {
        u32 sc = 0, unit = 0;
        s32 r = FindNALU(frame_bytes.data() + pos, len - pos, &sc, &unit);
        if (r < 0) break;
        if (static_cast<u64>(pos) + sc + unit > len) abort();
        pos += sc + unit;
        if (r == 1) break;
    }

    vorl_frame_t frame{};
    frame.param.video.complete = TRUE;
    frame.param.video.key_frame = TRUE;
    zav_h264_walk_state st{};
    st.width = known ? 640 : 0;
    st.height = known ? 360 : 0;
    zav_h264_walk_state ref_st = st;
    zav_h264_rewrite out{};
    zav_h264_walk(&frame, frame_bytes.data(), len, flags, &st, &out);
    // The single-pass rewrite agrees with the plain one unit by unit.
    zavtest::ReferenceWalk ref = zavtest::ReferenceH264Walk(frame_bytes.data(), len, flags, &ref_st);
    if (ref.rebuilt != out.rebuilt || st.width != ref_st.width || st.check_264_flag != ref_st.check_264_flag) abort();
    if (out.rebuilt) {
        if (out.out_len > out.cap || out.data_size != static_cast<s64>(out.out_len)) abort();
        if (ref.out.size() != out.out_len || memcmp(ref.out.data(), out.buf, out.out_len) != 0) abort();
        if (ref.data_size != out.data_size) abort();
    }
    free(out.buf);

    Scratch scratch;
    vorl_frame_t h265{};
    h265.param.video.complete = TRUE;
    if (zav_h265_walk(&h265, frame_bytes.data(), len, extract, &scratch) == 0 && h265.param.video.width != 0) abort();
    return 0;
}
