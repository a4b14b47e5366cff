// The H.264 key-frame rewrite written plainly over FindNALU, unit by unit, as the
// reference the receiver's single-pass rewrite must agree with byte for byte.
#ifndef TESTS_BINDING_OMBRIX_COMPATIBLE_ZAV_WALK_REFERENCE_H
#define TESTS_BINDING_OMBRIX_COMPATIBLE_ZAV_WALK_REFERENCE_H

#include <string>

#include "binding/ombrix_compatible/zavvorlane.h"
#include "binding/ombrix_compatible/zavvorlaneimpl_parse.h"

namespace zavtest {

// When the walk gives up, rebuilt is false, out is empty and data_size is the input length.
struct ReferenceWalk {
    bool rebuilt = false;
    std::string out;
    long long data_size = 0;
};

// `st` is updated as the rewrite updates it.
inline ReferenceWalk ReferenceH264Walk(const u8* data, u32 len, u16 flags, zav_h264_walk_state* st) {
    ReferenceWalk r;
    r.data_size = len;
    // A nonzero flag, together with a picture size already known, arms check_264_flag. An SPS is
    // walked past only when the flag is armed.
    if (flags != 0 && (st->width != 0 || st->height != 0)) st->check_264_flag = true;
    bool sei_seen = false, pps_seen = false;
    u32 padding = 0, pos = 0;
    while (pos < len) {
        u32 sc = 0, size = 0;
        s32 found = FindNALU(data + pos, len - pos, &sc, &size);
        // If FindNALU fails, the rewrite is abandoned.
        if (found < 0) return ReferenceWalk{false, {}, len};
        const u8* unit = data + pos + sc;
        // A zero-size unit has no header byte to read, so it counts as type 0 and is copied.
        const u8 type = size ? static_cast<u8>(unit[0] & 0x1F) : 0;
        bool copy = true;
        switch (type) {
        case 6:
            sei_seen = true;
            copy = (flags & H264_DEL_SEI) == 0;
            break;
        case 7: {
            if (size > 1) {
                vorl_frame_t f{};
                if (ParseH264Sps(&f, unit + 1, size - 1) && f.param.video.width != 0) {
                    st->width = f.param.video.width;
                    st->height = f.param.video.height;
                }
                // high_profile is taken even when parsing fails or the width is 0; it then comes
                // from the zeroed frame.
                st->high_profile = f.param.video.high_profile;
            }
            // An SPS seen while unarmed stops the walk, so that key frame is left as it came.
            if (!st->check_264_flag) return ReferenceWalk{false, {}, len};
            break;
        }
        case 8:
            // Only the second and later PPS units are dropped; the first is always kept.
            if (pps_seen && (flags & H264_DEL_MULTI_PPS)) copy = false;
            pps_seen = true;
            break;
        case 5:
            // The first IDR slice with no SEI before it disarms the check. With only H264_DEL_SEI
            // set there is nothing to remove, so the walk gives up.
            if (!sei_seen && st->check_264_flag) {
                st->check_264_flag = false;
                if (flags == H264_DEL_SEI) return ReferenceWalk{false, {}, len};
            }
            break;
        default: break;
        }
        if (copy) {
            r.out.append(reinterpret_cast<const char*>(data + pos), sc + size);
            // Pads each copied unit's body, not counting its start code, to a multiple of 4. For
            // example, a size of 13 gets 3 zero bytes.
            u32 pad = (flags & H264_NALU_ALIGN) && size % 4 ? 4 - size % 4 : 0;
            r.out.append(pad, '\0');
            padding += pad;
        } else {
            r.data_size -= sc + size;
        }
        pos += sc + size;
        // found == 1 ends the walk with a rebuilt result. Reaching the end of the data without it
        // gives up.
        if (found == 1) {
            r.data_size += padding;
            r.rebuilt = true;
            return r;
        }
    }
    return ReferenceWalk{false, {}, len};
}

}  // namespace zavtest

#endif
