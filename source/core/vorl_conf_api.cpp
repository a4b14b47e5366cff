// The exported conference and VBR functions: fields of the instance's send policy, and
// the shaper's maximum bandwidth derived from the network bandwidth.
#include <stdint.h>

#include "source/common/vorl_log.h"
#include "source/core/vorl_api.h"
#include "source/core/vorl_api_call.h"
#include "source/core/vorl_entry.h"
#include "source/policy/vorl_policy.h"

namespace {

// The largest total_bw that vorl_set_conf_mode accepts; a larger value returns VORL_EPARAM and
// leaves the policy unchanged.
constexpr u32 kMaxConfTotalBw = 8388608;
// Only bands at or below this get doubled in vorl_calc_max_bw, and only when the caller does not
// pass skip_workaround as 1.
constexpr u32 kWorkaroundBand = 640 * 1024; // bands up to this are doubled
// Used only as the percent printed in the workaround log line; the doubling itself is computed
// separately as net_band * 50 / 25.
constexpr u32 kWorkaroundPercent = 200;
// The final cap in vorl_calc_max_bw, applied after whichever branch produced max_bw.
constexpr u32 kMaxBwLimit = 10485760;

// `call` on the policy's settings under the instance's writer or reader lock, without
// trace lines; VORL_EPARAM for a bad handle or an instance without a policy.
template <typename Call>
s32 with_policy(VORL_HANDLE handle, bool write, Call call) {
    // vorl_api_run_quiet looks up and releases the instance without trace lines, and the inner
    // body takes the lock that `write` selects. Without a policy, `call` is never run and
    // VORL_EPARAM comes back through both layers.
    return vorl_api_run_quiet(handle, [&](vorl_entry_t* entry) {
        auto body = [&](vorl_entry_t* e) -> s32 { return e->net_policy ? call(&e->net_policy->cfg) : VORL_EPARAM; };
        return vorl_entry_locked(entry, write, body);
    });
}

// A null out pointer skips that field, so the getters let a caller ask for any subset of the
// values.
template <typename T>
void copy_out(T* out, T value) {
    if (out) *out = value;
}

}  // namespace

extern "C" s32 vorl_set_conf_mode(VORL_HANDLE handle, s32 cloud_mode, s32 call_mode, u32 total_bw) {
    return with_policy(handle, true, [&](vorl_policy_cfg_t* cfg) -> s32 {
        // The handle lookup and lock come before these checks, so a bad handle gives VORL_EPARAM
        // before any argument is examined. Passing the check bounds total_bw to kMaxConfTotalBw,
        // so the cast to s32 below keeps its value.
        if (cloud_mode > VORL_CLOUD_IP_DIRECT || call_mode > VORL_CALL_MODE_MP || total_bw > kMaxConfTotalBw)
            return VORL_EPARAM;
        cfg->conf_cloud_mode = cloud_mode;
        cfg->conf_call_mode = call_mode;
        cfg->conf_total_bw = static_cast<s32>(total_bw);
        return VORL_OK;
    });
}

// Reads under the reader lock; conf_total_bw is stored as s32 and cast back to u32 for the caller.
extern "C" s32 vorl_get_conf_mode(VORL_HANDLE handle, s32* cloud_mode, s32* call_mode, u32* total_bw) {
    return with_policy(handle, false, [&](vorl_policy_cfg_t* cfg) {
        copy_out(cloud_mode, cfg->conf_cloud_mode);
        copy_out(call_mode, cfg->conf_call_mode);
        copy_out(total_bw, static_cast<u32>(cfg->conf_total_bw));
        return VORL_OK;
    });
}

extern "C" s32 vorl_set_vbr_mode(VORL_HANDLE handle, s32 vbr_mode, u32 vbr_ratio) {
    s32 cloud_mode = VORL_CLOUD_NULL;
    // The cloud mode is read in its own lookup and lock, and the write below takes a second one,
    // so the check and the store are not one locked step.
    s32 ret = vorl_get_conf_mode(handle, &cloud_mode, nullptr, nullptr);
    if (ret != VORL_OK) return ret;
    // Any mode up to VORL_VBR_MODE_NULL is accepted, and CVBR is accepted only on the private
    // cloud; for example, CVBR with VORL_CLOUD_IP_DIRECT is logged and rejected.
    bool accepted = vbr_mode <= VORL_VBR_MODE_NULL || (vbr_mode == VORL_VBR_MODE_CVBR && cloud_mode == VORL_CLOUD_PRIVATE);
    if (!accepted) {
        VORL_LOG_ERROR(nullptr, -1, "[h=%d] vbrmode and confmode is not match!\n", static_cast<int>(handle));
        return VORL_EPARAM;
    }
    return with_policy(handle, true, [&](vorl_policy_cfg_t* cfg) {
        cfg->vbr_mode = vbr_mode;
        cfg->vbr_ratio = vbr_ratio;
        return VORL_OK;
    });
}

extern "C" s32 vorl_get_vbr_mode(VORL_HANDLE handle, s32* vbr_mode, u32* vbr_ratio) {
    return with_policy(handle, false, [&](vorl_policy_cfg_t* cfg) {
        copy_out(vbr_mode, cfg->vbr_mode);
        copy_out(vbr_ratio, cfg->vbr_ratio);
        return VORL_OK;
    });
}

extern "C" s32 vorl_set_vbr_status(VORL_HANDLE handle, BOOL32 status) {
    return with_policy(handle, true, [&](vorl_policy_cfg_t* cfg) {
        cfg->vbr_status = status;
        return VORL_OK;
    });
}

extern "C" s32 vorl_get_vbr_status(VORL_HANDLE handle, BOOL32* status) {
    // A null out pointer is rejected before the handle lookup, so both a null pointer and a bad
    // handle give VORL_EPARAM.
    if (!status) return VORL_EPARAM;
    return with_policy(handle, true, [&](vorl_policy_cfg_t* cfg) {
        *status = cfg->vbr_status;
        return VORL_OK;
    });
}

extern "C" s32 vorl_get_vbr_loss_protect(VORL_HANDLE handle, s32* vbr_loss_protect) {
    return with_policy(handle, false, [&](vorl_policy_cfg_t* cfg) {
        // The stored loss-protect value is cast to s32 for the caller.
        copy_out(vbr_loss_protect, static_cast<s32>(cfg->vbr_loss_protect));
        return VORL_OK;
    });
}

// There are three cases. Low bands are doubled whatever the VBR mode, and a failed
// vorl_get_vbr_mode is not checked there. CVBR with a nonzero ratio scales the band by ratio
// percent. Anything else keeps net_band. All three then face kMaxBwLimit.
extern "C" u32 vorl_calc_max_bw(VORL_HANDLE handle, u8, u32 net_band, BOOL32 skip_workaround) {
    s32 vbr_mode = VORL_VBR_MODE_NULL;
    u32 vbr_ratio = 0;
    s32 mode_ret = vorl_get_vbr_mode(handle, &vbr_mode, &vbr_ratio);
    int h = static_cast<int>(handle);
    u32 max_bw = net_band;
    // Only the value 1 skips the workaround. Example: net_band 512000 with skip 0 gives 1024000,
    // which is under the cap.
    if (net_band <= kWorkaroundBand && skip_workaround != 1) {
        // Low bands get the workaround of twice the band, never CVBR.
        u64 doubled = static_cast<u64>(net_band) * 50 / 25;
        max_bw = static_cast<u32>(doubled);
        VORL_LOG_INFO(nullptr, -1, "[h=%d] workaround=%u max_bw=%lu\n", h, kWorkaroundPercent,
                      static_cast<unsigned long>(doubled));
        // Each branch writes vbr_status, so after every calculation it is TRUE only when the CVBR
        // branch ran.
        vorl_set_vbr_status(handle, FALSE);
    } else if (mode_ret == VORL_OK && vbr_mode == VORL_VBR_MODE_CVBR && vbr_ratio != 0) {
        vorl_set_vbr_status(handle, TRUE);
        // Capped before it is narrowed: a product past 32 bits must not wrap to a small rate.
        u64 scaled = static_cast<u64>(net_band) * vbr_ratio / 100;
        max_bw = scaled > UINT32_MAX ? UINT32_MAX : static_cast<u32>(scaled);
        VORL_LOG_INFO(nullptr, -1, "[h=%d] vbr_ratio=%u max_bw=%u\n", h, vbr_ratio, max_bw);
    } else {
        vorl_set_vbr_status(handle, FALSE);
    }
    if (max_bw > kMaxBwLimit) {
        VORL_LOG_INFO(nullptr, -1, "[h=%d] max_bw overlimit! max_bw=%u\n", h, kMaxBwLimit);
        max_bw = kMaxBwLimit;
    }
    return max_bw;
}
