// Builders of the stream pieces the receiver parses: a bit writer with Exp-Golomb codes,
// H.264 and H.265 sequence parameter sets of a chosen size, and Annex B frames.
#ifndef TESTS_BINDING_OMBRIX_COMPATIBLE_ZAV_STREAM_BUILDER_H
#define TESTS_BINDING_OMBRIX_COMPATIBLE_ZAV_STREAM_BUILDER_H

#include <stdint.h>

#include <string>
#include <vector>

namespace zavtest {

class BitWriter {
public:
    void Bits(uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i) Bit((v >> i) & 1u);
    }
    void Bit(unsigned b) {
        if (bits_ % 8 == 0) bytes_.push_back(0);
        if (b) bytes_.back() |= static_cast<uint8_t>(0x80u >> (bits_ % 8));
        ++bits_;
    }
    void Ue(uint32_t v) {
        uint64_t x = static_cast<uint64_t>(v) + 1;
        int n = 0;
        while ((x >> n) > 1) ++n;
        Bits(0, n);
        Bits(x, n + 1);
    }
    void Se(int32_t v) { Ue(v > 0 ? static_cast<uint32_t>(2 * v - 1) : static_cast<uint32_t>(-2 * v)); }
    // rbsp_trailing_bits
    std::string Finish() {
        Bit(1);
        while (bits_ % 8) Bit(0);
        return std::string(bytes_.begin(), bytes_.end());
    }

private:
    std::vector<uint8_t> bytes_;
    size_t bits_ = 0;
};

struct H264SpsFields {
    uint32_t profile = 66;
    uint32_t width_mbs_minus1 = 39;
    uint32_t height_units_minus1 = 22;
    bool frame_mbs_only = true;
    uint32_t crop_left = 0, crop_right = 0, crop_top = 0, crop_bottom = 0;
    uint32_t poc_type = 2;
    uint32_t poc_cycle = 0;  // with poc_type 1
    bool scaling_matrix = false;
};

// An H.264 SPS unit (NAL header 0x67 first).
inline std::string H264Sps(const H264SpsFields& f) {
    BitWriter w;
    w.Bits(0x67, 8);
    w.Bits(f.profile, 8);
    w.Bits(0, 8);   // constraint flags
    w.Bits(30, 8);  // level
    w.Ue(0);        // seq_parameter_set_id
    if (f.profile == 100 || f.profile == 110 || f.profile == 122 || f.profile == 244 || f.profile == 44 ||
        f.profile == 83 || f.profile == 86 || f.profile == 118 || f.profile == 128) {
        w.Ue(1);  // chroma_format_idc
        w.Ue(0);
        w.Ue(0);
        w.Bit(0);
        w.Bit(f.scaling_matrix);
        if (f.scaling_matrix) {
            for (int i = 0; i < 8; ++i) {
                w.Bit(i == 0 || i == 6);  // lists 0 (16 entries) and 6 (64 entries) present
                if (i == 0 || i == 6) {
                    int n = i < 6 ? 16 : 64;
                    for (int j = 0; j < n; ++j) w.Se(j == 0 ? 8 : 0);
                }
            }
        }
    }
    w.Ue(0);  // log2_max_frame_num_minus4
    w.Ue(f.poc_type);
    if (f.poc_type == 0) w.Ue(0);
    if (f.poc_type == 1) {
        w.Bit(0);
        w.Se(0);
        w.Se(0);
        w.Ue(f.poc_cycle);
        for (uint32_t i = 0; i < f.poc_cycle; ++i) w.Se(1);
    }
    w.Ue(1);  // max_num_ref_frames
    w.Bit(0);
    w.Ue(f.width_mbs_minus1);
    w.Ue(f.height_units_minus1);
    w.Bit(f.frame_mbs_only);
    if (!f.frame_mbs_only) w.Bit(0);
    w.Bit(1);
    bool crop = f.crop_left || f.crop_right || f.crop_top || f.crop_bottom;
    w.Bit(crop);
    if (crop) {
        w.Ue(f.crop_left);
        w.Ue(f.crop_right);
        w.Ue(f.crop_top);
        w.Ue(f.crop_bottom);
    }
    w.Bit(0);  // vui_parameters_present_flag
    return w.Finish();
}

// An H.265 SPS RBSP (after its two-byte header) of the given coded size.
inline std::string H265SpsRbsp(uint32_t width, uint32_t height, uint32_t sub_layers_minus1 = 0) {
    BitWriter w;
    w.Bits(0, 4);
    w.Bits(sub_layers_minus1, 3);
    w.Bit(1);
    w.Bits(0x01600000, 32);  // general profile, tier and level
    w.Bits(0, 32);
    w.Bits(0x0000005D, 32);
    for (uint32_t i = 0; i < sub_layers_minus1; ++i) w.Bits(0x3, 2);  // both present
    if (sub_layers_minus1 > 0)
        for (uint32_t i = sub_layers_minus1; i < 8; ++i) w.Bits(0, 2);
    for (uint32_t i = 0; i < sub_layers_minus1; ++i) {
        w.Bits(0, 32);
        w.Bits(0, 32);
        w.Bits(0, 24);
        w.Bits(0, 8);
    }
    w.Ue(0);  // sps_seq_parameter_set_id
    w.Ue(1);  // chroma_format_idc
    w.Ue(width);
    w.Ue(height);
    w.Bit(0);  // conformance_window_flag
    return w.Finish();
}

// Annex B: a 4-byte start code before each unit.
inline std::string AnnexB(const std::vector<std::string>& units) {
    std::string out;
    for (const std::string& u : units) {
        out.append("\0\0\0\1", 4);
        out += u;
    }
    return out;
}

// A unit of `size` bytes with header byte `header` and no zero bytes after it.
inline std::string Unit(uint8_t header, size_t size) {
    std::string u(1, static_cast<char>(header));
    for (size_t i = 1; i < size; ++i) u.push_back(static_cast<char>(0x11 + i % 200));
    return u;
}

// An H.264 access unit of a 640x368 picture: a real SPS, a PPS and an IDR slice of
// `idr_size` bytes, or one non-IDR slice of `slice_size` bytes. The bytes after each unit's
// header are (i * mul + n) | set, so frames differ and hold no zero byte.
inline std::string PatternedH264Frame(bool key, uint32_t n, size_t idr_size, size_t slice_size, unsigned mul,
                                      unsigned set) {
    std::string f;
    auto nal = [&](uint8_t header, size_t size) {
        f.append("\0\0\0\1", 4);
        f.push_back(static_cast<char>(header));
        for (size_t i = 1; i < size; ++i) f.push_back(static_cast<char>((i * mul + n) | set));
    };
    if (key) {
        f += AnnexB({H264Sps(H264SpsFields{})});
        nal(0x68, 5);
        nal(0x65, idr_size);
    } else {
        nal(0x41, slice_size);
    }
    return f;
}

}  // namespace zavtest

#endif
