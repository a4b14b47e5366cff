// H.264 parameter-set readers of the legacy stack (the sender's NAL probe and the
// receiver's admission both use them) and the sender's NAL unit probe over them.
#include <string.h>

#include "source/media/zav_impl/zav_common.h"
#include "source/media/zav_impl/zav_netsnd.h"
#include "source/media/zav_impl/zav_platform.h"

namespace zav {

namespace {
// ue values above this are out of range for every field read here.
constexpr s32 kMaxUe = 1 << 16;

// Skips one scaling list. Each delta is a se code, and next = (last + delta + 256) % 256. Once
// next is 0 no further codes are read: with last 8, a delta of -8 ends the reads, and the
// remaining entries cost no bits.
void SkipScalingList(TBitStream* s, s32 size) {
    s32 last = 8, next = 8;
    for (s32 j = 0; j < size; ++j) {
        if (next != 0) next = (last + stdh264_bs_read_se(s) + 256) % 256;
        last = next == 0 ? last : next;
    }
}
}  // namespace

// Baseline and high profiles (scaling lists skipped), the cropping window, field coding
// and the VUI frame rate. Ranges that no valid stream exceeds refuse the set.
BOOL32 DecodeH264SPS(TBitStream* s, TH264SPS* sps, TZavH264Header* h) {
    // A null argument returns FALSE before anything is read or written.
    if (!s || !sps || !h) return FALSE;
    // Zeroing first leaves every field whose syntax is absent at 0, for example the crop offsets
    // when cropping is off.
    memset(sps, 0, sizeof(*sps));
    sps->profile_idc = stdh264_bs_read(s, 8);
    sps->constraint_set0_flag = stdh264_bs_read1(s);
    sps->constraint_set1_flag = stdh264_bs_read1(s);
    sps->constraint_set2_flag = stdh264_bs_read1(s);
    // Skips the remaining five bits of the constraint byte.
    stdh264_bs_skip(s, 5);
    sps->level_idc = stdh264_bs_read(s, 8);
    const s32 id = stdh264_bs_read_ue(s);
    // Valid ids are 0..31. A negative result from a too-long ue code is also refused here.
    if (id < 0 || id > 31) return FALSE;
    sps->seq_parameter_set_id = static_cast<u32>(id);
    const u32 prof = sps->profile_idc;
    // Only these profiles carry chroma format, bit depths and scaling lists; any other profile
    // sets m_bIsHighProfile to FALSE.
    if (prof == 100 || prof == 110 || prof == 122 || prof == 144) {
        h->m_bIsHighProfile = TRUE;
        const s32 chroma = stdh264_bs_read_ue(s);
        if (chroma == 3) stdh264_bs_skip(s, 1);
        stdh264_bs_read_ue(s);
        stdh264_bs_read_ue(s);
        stdh264_bs_skip(s, 1);
        // When a scaling matrix is present, 8 lists are flagged, or 12 for chroma format 3. The
        // first 6 are 4x4 lists of 16 entries and the rest are 8x8 lists of 64.
        if (stdh264_bs_read1(s)) {
            const s32 lists = chroma == 3 ? 12 : 8;
            for (s32 i = 0; i < lists; ++i)
                if (stdh264_bs_read1(s)) SkipScalingList(s, i < 6 ? 16 : 64);
        }
    } else {
        h->m_bIsHighProfile = FALSE;
    }
    sps->log2_max_frame_num_minus4 = static_cast<u32>(stdh264_bs_read_ue(s));
    sps->pic_order_cnt_type = static_cast<u32>(stdh264_bs_read_ue(s));
    if (sps->pic_order_cnt_type == 0) {
        sps->log2_max_pic_order_cnt_lsb_minus4 = static_cast<u32>(stdh264_bs_read_ue(s));
    } else if (sps->pic_order_cnt_type == 1) {
        sps->delta_pic_order_always_zero_flag = stdh264_bs_read1(s);
        sps->offset_for_non_ref_pic = stdh264_bs_read_se(s);
        sps->offset_for_top_to_bottom_field = stdh264_bs_read_se(s);
        const s32 cycle = stdh264_bs_read_ue(s);
        if (cycle < 0 || cycle > static_cast<s32>(kMaxRefFrameOffsets)) return FALSE;  // kept at most 255
        sps->num_ref_frames_in_pic_order_cnt_cycle = static_cast<u32>(cycle);
        for (s32 i = 0; i < cycle; ++i) sps->offset_for_ref_frame[i] = stdh264_bs_read_se(s);
    } else if (sps->pic_order_cnt_type != 2) {
        return FALSE;
    }
    sps->num_ref_frames = static_cast<u32>(stdh264_bs_read_ue(s));
    sps->gaps_in_frame_num_value_allowed_flag = stdh264_bs_read1(s);
    const s32 w = stdh264_bs_read_ue(s);
    const s32 hgt = stdh264_bs_read_ue(s);
    // Each macroblock count stays below 4096 (kMaxUe / 16), which keeps the pixel products below
    // well inside u32.
    if (w < 0 || hgt < 0 || w >= kMaxUe / 16 || hgt >= kMaxUe / 16) return FALSE;
    sps->pic_width_in_mbs_minus1 = static_cast<u32>(w);
    sps->pic_height_in_map_units_minus1 = static_cast<u32>(hgt);
    sps->frame_mbs_only_flag = stdh264_bs_read1(s);
    // The adaptive frame/field flag is present only when frame_mbs_only_flag is 0.
    if (!sps->frame_mbs_only_flag) sps->mb_adaptive_frame_field_flag = stdh264_bs_read1(s);
    sps->direct_8x8_inference_flag = stdh264_bs_read1(s);
    sps->frame_cropping_flag = stdh264_bs_read1(s);
    // The four offsets are read in the order left, right, top, bottom into
    // frame_crop_offsets[0..3].
    if (sps->frame_cropping_flag)
        for (u32& offset : sps->frame_crop_offsets) offset = static_cast<u32>(stdh264_bs_read_ue(s));
    const u32* crop = sps->frame_crop_offsets;
    // field is 2 when frame_mbs_only_flag is 0, where each map unit spans two macroblock rows, and
    // 1 otherwise.
    const u32 field = 2 - sps->frame_mbs_only_flag;
    // Crop offsets count in units of 2 pixels. A width code of 119 with no cropping gives 120 * 16
    // = 1920.
    const u32 width = (sps->pic_width_in_mbs_minus1 + 1) * 16 - 2 * (crop[0] + crop[1]);
    // With 68 map units, frame_mbs_only_flag 1 and a bottom offset of 4, the height is 68 * 16 - 2
    // * 4 = 1080.
    const u32 height = field * (sps->pic_height_in_map_units_minus1 + 1) * 16 - 2 * field * (crop[2] + crop[3]);
    sps->vui_parameters_present_flag = stdh264_bs_read1(s);
    if (sps->vui_parameters_present_flag) {
        if (stdh264_bs_read1(s)) ZavPrintf("unsupport aspect_ratio_info_present_flag\n");
        if (stdh264_bs_read1(s)) ZavPrintf("unsupport overscan_info_present_flag\n");
        if (stdh264_bs_read1(s)) ZavPrintf("unsupport video_signal_type_present_flag\n");
        if (stdh264_bs_read1(s)) ZavPrintf("unsupport chroma_loc_info_present_flag\n");
        // With timing info present, the rate is time_scale / num_units_in_tick / 2 in integer
        // division, so 60000 and 1001 give 59 / 2 = 29. A tick of 0 gives 0 instead of dividing.
        if (stdh264_bs_read1(s)) {
            const u32 nu = stdh264_bs_read(s, 32);
            const u32 ts = stdh264_bs_read(s, 32);
            stdh264_bs_skip(s, 1);
            h->m_dwframerate = nu ? ts / nu / 2 : 0;
        }
        stdh264_bs_skip(s, 4);
    }
    // The set counts as valid even when width or height comes out 0; those cases are only logged.
    // The sizes are cut to 16 bits.
    h->m_bIsValidSPS = TRUE;
    h->m_dwSPSId = sps->seq_parameter_set_id;
    h->m_wWidth = static_cast<u16>(width);
    h->m_wHeight = static_cast<u16>(height);
    if (h->m_wWidth == 0) ZavPrintf("H264 width is 0!\n");
    if (h->m_wHeight == 0) ZavPrintf("H264 height is 0!\n");
    return TRUE;
}

// Follows the SPS reader's contract: null arguments return FALSE, absent fields stay 0, and
// success sets only m_bIsValidPPS in h.
BOOL32 DecodeH264PPS(TBitStream* s, TH264PPS* pps, TZavH264Header* h) {
    if (!s || !pps || !h) return FALSE;
    memset(pps, 0, sizeof(*pps));
    pps->pic_parameter_set_id = static_cast<u32>(stdh264_bs_read_ue(s));
    pps->seq_parameter_set_id = static_cast<u32>(stdh264_bs_read_ue(s));
    // Negative ue results become large u32 values, so they fail these range tests as well.
    if (pps->pic_parameter_set_id > 255 || pps->seq_parameter_set_id > 31) return FALSE;
    pps->entropy_coding_mode_flag = stdh264_bs_read1(s);
    pps->pic_order_present_flag = stdh264_bs_read1(s);
    pps->num_slice_groups_minus1 = static_cast<u32>(stdh264_bs_read_ue(s));
    // kMaxSliceGroups bounds the group count, which indexes run_length_minus1, top_left and
    // bottom_right below.
    if (pps->num_slice_groups_minus1 >= kMaxSliceGroups) return FALSE;
    if (pps->num_slice_groups_minus1 > 0) {
        pps->slice_group_map_type = static_cast<u32>(stdh264_bs_read_ue(s));
        const u32 groups = pps->num_slice_groups_minus1 + 1;
        // Map type 0 has a run length per group. Type 2 has a rectangle for each group but the
        // last. Types 3..5 have a direction and a rate. Type 6 has an explicit id per map unit.
        // Other types read nothing more.
        switch (pps->slice_group_map_type) {
            case 0:
                for (u32 i = 0; i < groups; ++i) pps->run_length_minus1[i] = static_cast<u32>(stdh264_bs_read_ue(s));
                break;
            case 2:
                for (u32 i = 0; i + 1 < groups; ++i) {
                    pps->top_left[i] = static_cast<u32>(stdh264_bs_read_ue(s));
                    pps->bottom_right[i] = static_cast<u32>(stdh264_bs_read_ue(s));
                }
                break;
            case 3: case 4: case 5:
                pps->slice_group_change_direction_flag = stdh264_bs_read1(s);
                pps->slice_group_change_rate_minus1 = static_cast<u32>(stdh264_bs_read_ue(s));
                break;
            case 6: {
                const s32 units = stdh264_bs_read_ue(s);
                if (units < 0 || units >= static_cast<s32>(kMaxSliceGroupIds)) return FALSE;  // bounded storage
                pps->pic_size_in_map_units_minus1 = static_cast<u32>(units);
                s32 bits = 0;
                while ((1u << bits) < groups) bits++;
                // Reads units + 1 ids, one per map unit; the check on units keeps them within
                // slice_group_id.
                for (s32 i = 0; i <= units; ++i) pps->slice_group_id[i] = static_cast<u8>(stdh264_bs_read(s, bits));
                break;
            }
            default:
                break;
        }
    }
    pps->num_ref_idx_l0_active_minus1 = static_cast<u32>(stdh264_bs_read_ue(s));
    pps->num_ref_idx_l1_active_minus1 = static_cast<u32>(stdh264_bs_read_ue(s));
    pps->weighted_pred_flag = stdh264_bs_read1(s);
    pps->weighted_bipred_idc = stdh264_bs_read(s, 2);
    pps->pic_init_qp_minus26 = stdh264_bs_read_se(s);
    pps->pic_init_qs_minus26 = stdh264_bs_read_se(s);
    pps->chroma_qp_index_offset = stdh264_bs_read_se(s);
    pps->deblocking_filter_control_present_flag = stdh264_bs_read1(s);
    pps->constrained_intra_pred_flag = stdh264_bs_read1(s);
    pps->redundant_pic_cnt_present_flag = stdh264_bs_read1(s);
    h->m_bIsValidPPS = TRUE;
    return TRUE;
}

void ParseH264RtpHead(u8* pNal, s32 nSize, TZavH264Header* h) {
    // A NAL shorter than 2 bytes has no payload after its header and is ignored.
    if (!pNal || nSize < 2 || !h) return;
    TBitStream s;
    stdh264_bs_init(&s, pNal + 1, nSize - 1);
    switch (pNal[0] & 0x1F) {
        case 1:
        case 5: {
            Tstdh264Dec_SliceHeaderData slice{};
            stdh264_FirstPartOfSliceHeader(&s, &slice);
            if (slice.slice_type == I_SLICE) h->m_bIsKeyFrame = TRUE;
            break;
        }
        case 7: {
            // The decoded set is scratch; only h keeps the result. Being thread_local, it is not
            // shared by probes running on different threads.
            static thread_local TH264SPS sps;
            DecodeH264SPS(&s, &sps, h);
            break;
        }
        case 8: {
            static thread_local TH264PPS pps;
            DecodeH264PPS(&s, &pps, h);
            break;
        }
        default:
            break;
    }
}

}  // namespace zav
