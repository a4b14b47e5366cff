// The operator console: the registration table of every command, the instance and
// process switches, admin mode and the core-dump switch.
#include "source/hook/vorl_console_cmds.h"

#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>

#include <tuple>
#include <type_traits>
#include <utility>

#include "source/alfec/rtp_alfec.h"
#include "source/common/vorl_log.h"
#include "source/common/vorl_webrtc.h"
#include "source/core/vorl_api.h"
#include "source/core/vorl_console_cmd.h"
#include "source/core/vorl_entry.h"
#include "source/hook/vorl_console_walk.h"
#include "source/hook/vorl_hook.h"
#include "source/hook/vorl_hook_state.h"
#include "source/hook/vorl_hook_walk.h"
#include "source/hook/vorl_hooks.h"
#include "source/os/vorl_clock.h"
#include "source/packetizer/security/vorl_crypt_types.h"
#include "source/packetizer/security/vorl_sec.h"
#include "source/packetizer/vorl_packetizer.h"
#include "source/policy/vorl_policy.h"
#include "source/transport/vorl_udp_transport.h"

namespace {

// ---- the console's calling convention ----

// Text arguments arrive as pointers; a number typed where text belongs arrives as a
// small integer, which is never a valid address: it counts as no text.
const char* text_arg(intptr_t value) {
    // The window is symmetric, so both small positive numbers and small negative ones such as -1
    // or -65535 become no text. Any value at or beyond 65536 in either direction is used as a
    // pointer as it stands.
    if (value > -65536 && value < 65536) return nullptr;
    return reinterpret_cast<const char*>(value);
}

// Maps one raw console integer to the parameter type T: text parameters go through text_arg, and
// every other type is a plain static_cast, so a u8 parameter keeps only the low byte of what was
// typed.
template <typename T>
T arg_as(intptr_t value) {
    if constexpr (std::is_same_v<T, const char*>) {
        return text_arg(value);
    } else {
        return static_cast<T>(value);
    }
}

template <auto F>
struct Adapter;

// Turns the ten integers of the console into the handler's typed arguments.
template <typename R, typename... A, R (*F)(A...)>
struct Adapter<F> {
    // Expands one arg_as per handler parameter, taking v[0] for the first, v[1] for the second and
    // so on. The handler's result is cast to intptr_t, so every registered function must return a
    // value.
    template <size_t... I>
    static intptr_t call(const intptr_t* v, std::index_sequence<I...>) {
        return static_cast<intptr_t>(F(arg_as<A>(v[I])...));
    }
    // Every command is called with all ten console integers. Only the first sizeof...(A) reach the
    // handler; the rest are dropped, so a handler taking two parameters silently ignores anything
    // typed after them.
    static intptr_t run(intptr_t a0, intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4, intptr_t a5, intptr_t a6,
                        intptr_t a7, intptr_t a8, intptr_t a9) {
        static_assert(sizeof...(A) <= 10, "the console passes ten arguments");
        const intptr_t v[10] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9};
        return call(v, std::index_sequence_for<A...>{});
    }
};

// Gives the table one plain function pointer per handler, which is the instantiated
// Adapter<F>::run for that handler's exact signature.
template <auto F>
constexpr HuxCmdFunc cmd() {
    return &Adapter<F>::run;
}

// The engine's debug commands that list or dump act only in admin mode.
template <auto F>
s32 admin_only() {
    // Outside admin mode the command does nothing and still reports 0, so the operator sees no
    // difference between "refused" and "done".
    if (vorl_admin_mode.load() != VORL_MODE_ADMIN) return 0;
    F();
    return 0;
}
// The next three wrappers gate engine debug commands on admin mode. Only in that mode do they
// forward the handler's own result.
s32 qvwc_admin(u32 print_flag) {
    if (vorl_admin_mode.load() != VORL_MODE_ADMIN) return 0;
    return qvwc(print_flag);
}
s32 qvwl_admin(s32 engine, s32 channel, u32 level) {
    if (vorl_admin_mode.load() != VORL_MODE_ADMIN) return 0;
    return qvwl(engine, channel, level);
}
s32 qvwd_admin(s32 dst) {
    if (vorl_admin_mode.load() != VORL_MODE_ADMIN) return 0;
    return qvwd(dst);
}
// qvwg's own result is discarded by admin_only; the console always gets 0.
s32 qvwg_admin(void) { return admin_only<qvwg>(); }

// Thin forwarders so the table can take the address of a fixed signature through cmd<>.
s32 qvll_cmd(VORL_HANDLE handle, u8 module, u32 level) { return qvll(handle, module, level); }
s32 qvwt_cmd(void) { return qvwt(); }
// The next two wrappers discard any result of the called function and report 0 to the console.
s32 qvaf_fs_cmd(BOOL32 enable) {
    qvaf_fs(enable);
    return 0;
}
s32 qvaf_mp_cmd(BOOL32 enable, BOOL32 decodable_only) {
    qvaf_mp(enable, decodable_only);
    return 0;
}
s32 qvcc_timeout_cmd(u64 timeout) { return qvcc_timeout(timeout); }

}  // namespace

// Each entry holds the console name, the adapted handler and the usage text shown to the operator.
// The usage text is free-form and is not checked against the handler's real parameters.
const vorl_console_cmd_t vorl_console_cmds[] = {
    {"zavvorlanehelp", cmd<zavvorlanehelp>(), "zavvorlanehelp()"},
    {"pdinfo", cmd<pdinfo>(), "pdinfo(s32 nShowDebugInfo)"},
    {"pbinfo", cmd<pbinfo>(), "pbinfo(BOOL32 bShowRcv, BOOL32 bShowSnd, s32 nId)"},
    {"pbinfos", cmd<pbinfos>(), "pbinfos(BOOL32 bShowRcv, BOOL32 bShowSnd)"},
    {"setdiscardspan", cmd<setdiscardspan>(), "setdiscardspan(s32 nDiscardSpan)"},
    {"setrcvdiscardspan", cmd<setrcvdiscardspan>(), "setrcvdiscardspan(s32 nRcvDiscardSpan)"},
    {"printsock", cmd<printsock>(), "printsock()"},
    {"qvhelp", cmd<qvhelp>(), "qvhelp()"},
    {"qvcs_stat", cmd<qvcs_stat>(), "qvcs_stat(VORL_HANDLE handle)"},
    {"qvhp", cmd<qvhp>(), "qvhp(VORL_HANDLE handle, u32 hook_id, u32 filter_flag, u32 filter_size)"},
    {"qvhr", cmd<qvhr>(),
     "void qvhr(VORL_HANDLE handle, u32 hook_id, u32 print_flag, u32 filter_flag, u32 period, u32 bitrate)"},
    {"qvhf", cmd<qvhf>(),
     "qvhf(VORL_HANDLE handle, u32 hook_id, BOOL32 save, BOOL32 raw, char* file_path, BOOL32 enable)"},
    {"qvhu", cmd<qvhu>(), "qvhu()"},
    {"qvhw", cmd<qvhw>(), "VORL_HANDLE handle, u32 send_or_recv, u32 operate, u32 audio_or_video, u32 param, BOOL32 log"},
    {"qvhd", cmd<qvhd>(), "qvhd(VORL_HANDLE handle, u32 hook_id, u8 discardspan)"},
    {"qvcl", cmd<qvcl>(), "qvcl(BOOL32 recv, BOOL32 send, BOOL32 onlystart, BOOL32 summary)"},
    {"qvcs", cmd<qvcs>(), "qvcs(VORL_HANDLE handle)"},
    {"qvcc_epid", cmd<qvcc_epid>(), "qvcc_epid(VORL_HANDLE handle, char* e164, u16 streamid)"},
    {"qvcc_mtu", cmd<qvcc_mtu>(), "qvcc_mtu(VORL_HANDLE handle, u16 mtu)"},
    {"qvcc_confmod", cmd<qvcc_confmod>(),
     "void qvcc_confmod(VORL_HANDLE handle, u32 cloud_mode, u32 call_mode, u32 total_bw)"},
    {"qvll", cmd<qvll_cmd>(), "qvll(VORL_HANDLE handle, u8 module, u32 level)"},
    {"qvld", cmd<qvld>(), "qvld(VORL_HANDLE handle, u32 dst)"},
    {"qvld_print", cmd<qvld_print>(), "qvld_print(u32 dst)"},
    {"qvld_print_error", cmd<qvld_print_error>(), "qvld_print_error(u32 dst)"},
    {"qvlt", cmd<qvlt>(), "qvlt()"},
    {"qvle", cmd<qvle>(), "qvle(BOOL32 enable)"},
    {"qvwc", cmd<qvwc_admin>(), "qvwc(u32 print_flag)"},
    {"qvwl", cmd<qvwl_admin>(), "qvwl(s32 engine, s32 channel, u32 level)"},
    {"qvwd", cmd<qvwd_admin>(), "qvwd(s32 trace_dst)"},
    {"qvwt", cmd<qvwt_cmd>(), "qvwt()"},
    {"qvwg", cmd<qvwg_admin>(), "qvwg()"},
    {"qvcc_timeout", cmd<qvcc_timeout_cmd>(), "qvcc_timeout(u64 timeout)"},
    {"qvsl", cmd<qvsl>(), "qvsl(VORL_HANDLE handle, u8 model, u8 percent, u32 burst)"},
    {"qvse", cmd<qvse>(), "qvse(VORL_HANDLE handle, u32 error_type, u32 flag)"},
    {"qvaj", cmd<qvaj>(), "qvaj(u32 handle, u32 anti_jitter_version)"},
    {"qvaj_maxdelay", cmd<qvaj_maxdelay>(), "qvaj_maxdelay(u32 handle, u8 policy, u32 softlimit, u32 hardlimit)"},
    {"qvas", cmd<qvas>(), "void qvas(BOOL32 enable)"},
    {"qvas_grpid", cmd<qvas_grpid>(), "void qvas_grpid(VORL_HANDLE handle, u32 type, char cstr[])"},
    {"qvaq", cmd<qvaq>(), "void qvaq(VORL_HANDLE handle, BOOL32 skip_aqos_force, u32 bandwidth)"},
    {"qvaq_tos", cmd<qvaq_tos>(), "void qvaq_tos(VORL_HANDLE handle, u8 tos)"},
    {"qvaq_maxdelay", cmd<qvaq_maxdelay>(), "void qvaq_maxdelay(VORL_HANDLE handle, u32 warndelay, u32 maxdelay)"},
    {"qvaq_vbr", cmd<qvaq_vbr>(), "void qvaq_vbr(VORL_HANDLE handle, s32 vbr_mode, u32 vbr_ratio)"},
    {"qvaq_vbrprotect", cmd<qvaq_vbrprotect>(), "void qvaq_vbrprotect(BOOL32 vbr_protect)"},
    {"qvar", cmd<qvar>(), "void qvar(VORL_HANDLE handle, BOOL32 enable)"},
    {"qvab", cmd<qvab>(), "qvab(VORL_HANDLE handle, BOOL32 enable)"},
    {"qvab_send", cmd<qvab_send>(), "qvab(VORL_HANDLE handle, BOOL32 enable, u32 start_br, u32 max_br, u32 min_br)"},
    {"qvab_codec", cmd<qvab_codec>(), "qvab(VORL_HANDLE handle, u32 codec_br)"},
    {"qvam", cmd<qvam>(), "qvam(VORL_HANDLE handle, BOOL32 enable, u32 count)"},
    {"qvak", cmd<qvak>(), "qvak(VORL_HANDLE)"},
    {"qvak_ratelimit", cmd<qvak_ratelimit>(), "qvak_ratelimit(u32 reqPeriod, u32 rspPeriod)"},
    {"qvaf_send", cmd<qvaf_send>(),
     "qvaf_send(VORL_HANDLE handle, BOOL32 enable, u32 droprate, u32 overhead, u32 burstlen, u32 delay)"},
    {"qvaf", cmd<qvaf>(), "qvaf(VORL_HANDLE handle, BOOL32 enable)"},
    {"qvaf_fs", cmd<qvaf_fs_cmd>(), "qvaf_fs(BOOL32 enable)"},
    {"qvaf_mp", cmd<qvaf_mp_cmd>(), "qvaf_mp(BOOL32 enable, BOOL32 decodable_only)"},
    {"qvaf_csum", cmd<qvaf_csum>(), "qvaf_csum(BOOL32 enable)"},
    {"qvac", cmd<qvac>(), "qvac(VORL_HANDLE handle, BOOL32 enable, u32 cryptSuit, u32 keyLen, char * key)"},
    {"qvac_share", cmd<qvac_share>(), "qvac_share(int enable)"},
    {"qvdg", cmd<qvdg>(), "qvdg()"},
    {"qvdc", cmd<qvdc>(), "qvdc(VORL_HANDLE handle)"},
    {"qvdt", cmd<qvdt>(), "qvdt()"},
    {"qvvd", cmd<qvvd>(), "qvvd(VORL_HANDLE handle, BOOL32 enable)"},
    {"qvvc", cmd<qvvc>(), "qvvc(BOOL32 enable)"},
    {"qvvi", cmd<qvvi>(), "qvvi(VORL_HANDLE handle, BOOL32 strip_ex)"},
    {"qvvs", cmd<qvvs>(), "qvvs() -- This command will run about 30 seconds."},
    {"qvvl", cmd<qvvl>(), "qvvl(BOOL32 wrapper)"},
};
// Derived from the array itself, so the registered count always matches the table.
const size_t vorl_console_cmd_count = sizeof vorl_console_cmds / sizeof vorl_console_cmds[0];
// Adding or removing an entry without updating this number stops the build.
static_assert(sizeof vorl_console_cmds / sizeof vorl_console_cmds[0] == 65, "the console has 65 commands");

// Hands the whole table to the console in one call; nothing here registers commands one by one.
void hook_reg_commands(void) { vorl_reg_console_cmds(vorl_console_cmds, vorl_console_cmd_count); }

// ---- help ----

#ifndef VORL_BUILD_VERSION
#define VORL_BUILD_VERSION "vorlane (source revision not recorded)"
#endif
#ifndef VORL_BUILD_CONFIG
#ifdef NDEBUG
// The configuration defaults to release or debug from NDEBUG unless the build defines
// VORL_BUILD_CONFIG itself.
#define VORL_BUILD_CONFIG "release"
#else
#define VORL_BUILD_CONFIG "debug"
#endif
#endif
#ifndef VORL_BUILD_CONFIG_WEBRTC
// Used only when the build does not define the webrtc configuration string.
#define VORL_BUILD_CONFIG_WEBRTC "engine built in"
#endif
#ifndef VORL_BUILD_HOST
// Used only when the build does not define the build host string.
#define VORL_BUILD_HOST "unknown host"
#endif

// Prints a header, the build details, then the legacy help lines in table order. It returns 0
// regardless of output.
s32 zavvorlanehelp(void) {
    // The legacy lines are GBK text, kept byte for byte.
    static const char* const kLegacy[] = {
        "zavvorlanehelp ----\xCF\xD4\xCA\xBEvorlane\xC4\xA3\xBF\xE9\xB0\xEF\xD6\xFA\xD0\xC5\xCF\xA2\n",
        "pbinfos(BOOL32 bShowRcv, BOOL32 bShowSnd) ----\xCF\xD4\xCA\xBE\xCA\xD5\xB7\xA2"
        "entry\xBB\xF9\xB1\xBE\xD0\xC5\xCF\xA2\n",
        "pbinfo(BOOL32 bShowRcv, BOOL32 bShowSnd, s32 nId) ----\xCF\xD4\xCA\xBE"
        "entry[nId]\xB5\xC4\xCA\xD5\xB7\xA2\xBB\xF9\xB1\xBE\xD0\xC5\xCF\xA2\n",
        "pdinfo(s32 nShowDebugInfo) --------\n",
        "    0 ----\xCD\xA3\xD6\xB9vorlane\xC4\xA3\xBF\xE9\xCB\xF9\xD3\xD0hook\xB5\xF7\xCA\xD4\n",
        "    7 ----\xCA\xB5\xCA\xB1\xCF\xD4\xCA\xBE\xBD\xD3\xCA\xD5\xCA\xFD\xBE\xDD\xB0\xFC\xD0\xC5\xCF\xA2\n",
        "    8 ----\xCA\xB5\xCA\xB1\xCF\xD4\xCA\xBE\xBD\xD3\xCA\xD5\xCA\xD3\xC6\xB5\xD6\xA1\xD0\xC5\xCF\xA2\n",
        "    13 ----\xCA\xB5\xCA\xB1\xCF\xD4\xCA\xBE\xBD\xD3\xCA\xD5\xD2\xF4\xC6\xB5\xD6\xA1\xD0\xC5\xCF\xA2\n",
        "    50 ----\xCA\xB5\xCA\xB1\xCF\xD4\xCA\xBE\xB7\xA2\xCB\xCD\xD6\xA1\xD0\xC5\xCF\xA2\n",
        "    52 ----\xCA\xB5\xCA\xB1\xCF\xD4\xCA\xBE\xB7\xA2\xCB\xCD\xCA\xFD\xBE\xDD\xB0\xFC\xD0\xC5\xCF\xA2\n",
        "setdiscardspan(s32 nDiscardSpan) ----\xB7\xA2\xCB\xCD\xB6\xCB\xC4\xA3\xC4\xE2\xB6\xAA\xC6\xFA\xD0\xA1\xB0\xFC"
        "\xB5\xC4\xB2\xBD\xB3\xA4\xBC\xE4\xB8\xF4\xC9\xE8\xD6\xC3 \n",
        "setrcvdiscardspan(s32 nDiscardSpan) ----\xBD\xD3\xCA\xD5\xB6\xCB\xC4\xA3\xC4\xE2\xB6\xAA\xC6\xFA\xD0\xA1\xB0\xFC"
        "\xB5\xC4\xB2\xBD\xB3\xA4\xBC\xE4\xB8\xF4\xC9\xE8\xD6\xC3 \n",
        "printsock() ----\xCA\xD5\xB7\xA2\xB6\xCB\xCC\xD7\xBD\xD3\xD7\xD6\xBB\xF9\xB1\xBE\xD0\xC5\xCF\xA2\n",
    };
    // The header is passed as a %s argument rather than as the format, so its bytes are printed
    // without any format parsing.
    vorl_print("%s", "\n******** vorlane\xC4\xA3\xBF\xE9\xB5\xF7\xCA\xD4\xC3\xFC\xC1\xEE ********\n");
    vorl_print("version=====================================\n");
    vorl_print("build version: %s\n", VORL_BUILD_VERSION);
    vorl_print("build config : %s\n", VORL_BUILD_CONFIG);
    vorl_print("build config webrtc: %s\n", VORL_BUILD_CONFIG_WEBRTC);
    // Adjacent literals join at compile time, so the stamp shows when this file was compiled, not
    // when the program started.
    vorl_print("build info: %s\n", VORL_BUILD_HOST " " __DATE__ " " __TIME__);
    vorl_print("platform: zav\n");
    vorl_print("old=====================================\n");
    // Each legacy line already ends in its own newline, so none is added here.
    for (const char* line : kLegacy) vorl_print("%s", line);
    return 0;
}

// The second command name prints exactly the same help.
s32 qvhelp(void) { return zavvorlanehelp(); }

// ---- hooks and the watch ----

s32 qvhu(void) {
    // Removes every registered hook at once. There is no per-handle form of this command.
    hook_unregister_all();
    return 0;
}

// Stores the six watch settings into separate atomics with no range checks. Whatever reads them
// sees each value as soon as its own store lands.
s32 qvhw(VORL_HANDLE handle, u32 send_or_recv, u32 operate, u32 audio_or_video, u32 param, BOOL32 log) {
    cb_wrp_handle.store(handle);
    cb_wrp_send_or_recv.store(send_or_recv);
    cb_wrp_operate.store(operate);
    cv_wrp_audio_or_video.store(audio_or_video);
    cb_wrp_param.store(param);
    cb_wrp_log.store(log);
    return 0;
}

// ---- admin mode ----

s32 qvcc_epid(VORL_HANDLE handle, const char*, u32 streamid) {
    // Otherwise a command without effect; with handle 0 and the unlock id it is the first
    // step of the admin unlock.
    if (handle == 0 && streamid == VORL_ADMIN_UNLOCK_STREAMID) vorl_unlock_ts_us.store(vorl_current_ts_us());
    // The call always reports 0, whether or not it recorded an unlock stamp.
    return 0;
}

// Decides the mode from the stamp left by qvcc_epid. exchange(0) consumes the stamp, so one unlock
// serves only one decision, and a later call without a new unlock drops back to normal mode.
void vorl_admin_decide(void) {
    u64 stamp = vorl_unlock_ts_us.exchange(0);
    u64 now = vorl_current_ts_us();
    // The check requires a stamp, a clock that has not gone backwards and an age within the
    // window. For example, a stamp at 1,000,000 us and now at 1,500,000 us is fresh only if the
    // window is at least 500,000 us.
    bool fresh = stamp != 0 && now >= stamp && now - stamp <= VORL_ADMIN_UNLOCK_WINDOW_US;
    vorl_admin_mode.store(fresh ? VORL_MODE_ADMIN : VORL_MODE_NORMAL);
}

// ---- instance switches ----

s32 qvcc_mtu(VORL_HANDLE handle, u32 mtu) {
    // ret stays VORL_EPARAM when handle is 0, when the handle is not found, or when the entry is
    // not a send entry. Only a send entry replaces it with the setter's result.
    s32 ret = VORL_EPARAM;
    if (handle != 0) {
        console_walk_one(handle, [&](VORL_HANDLE h, const entry_kind& k) {
            // mtu is narrowed to u16, so for example 70000 arrives as 4464 (70000 - 65536).
            if (k.send) ret = vorl_set_send_mtu(h, static_cast<u16>(mtu));
        });
    }
    // The outcome is only traced here, with [FAIL] for a negative ret. The console itself always
    // gets 0.
    vorl_print_wrapper(nullptr, VORL_MASK_WRAPPERAPITR, "[h=%-10d][APITR  ]   <-%s:%d ret=%d %s\n",
                       static_cast<int>(handle), "qvcc_mtu", __LINE__, ret, ret < 0 ? "[FAIL]" : "");
    return 0;
}

s32 qvcc_confmod(VORL_HANDLE handle, u32 cloud_mode, u32 call_mode, u32 total_bw) {
    if (cloud_mode > 4 || call_mode > 2 || total_bw > 8388608) {
        vorl_print("error: cloudmode(%lu) must less than %lu, cloudmode(%lu) must less than %lu, cloudmode(%lu) "
                   "cann't greater than %lu\n",
                   static_cast<unsigned long>(cloud_mode), 5ul, static_cast<unsigned long>(call_mode), 3ul,
                   static_cast<unsigned long>(total_bw), 8388608ul);
        return 0;
    }
    // Only send entries take the conference mode. total_bw passes through unchanged, at most
    // 8388608.
    console_walk(handle, [&](VORL_HANDLE h, const entry_kind& k) {
        if (k.send) vorl_set_conf_mode(h, static_cast<s32>(cloud_mode), static_cast<s32>(call_mode), total_bw);
    });
    return 0;
}

s32 qvcc_timeout(u64 timeout_s) {
    // The value is taken in seconds and stored in microseconds, so 5 becomes 5,000,000. Inputs
    // above about 1.8e13 seconds wrap in the u64 multiply.
    g_packet_timeout_us = timeout_s * 1000000ull;
    return 0;
}

s32 qvse(VORL_HANDLE handle, u32 error_type, u32 flag) {
    // Only error type 0 is handled; any other type is ignored without a message.
    if (error_type != 0) return 0;
    console_walk(handle, [&](VORL_HANDLE h, const entry_kind& k) {
        // The simulated FEC error status applies to receive entries only, and flag passes through
        // as given.
        if (k.recv) vorl_set_simulate_recv_fec_error_status(h, flag);
    });
    return 0;
}

s32 qvaj(VORL_HANDLE handle, u32 version) {
    // Every visited entry gets the anti-jitter version, whatever its direction or media.
    console_walk(handle, [&](VORL_HANDLE h, const entry_kind&) { vorl_set_antijit_ver(h, version); });
    return 0;
}

s32 qvaj_maxdelay(VORL_HANDLE handle, u32 policy, u32 softlimit, u32 hardlimit) {
    console_walk(handle, [&](VORL_HANDLE h, const entry_kind& k) {
        // Receive entries only. policy is narrowed to u8, so 257 arrives as 1.
        if (k.recv) vorl_set_recv_maxdelay(h, static_cast<u8>(policy), softlimit, hardlimit);
    });
    return 0;
}

s32 qvas(BOOL32 enable) {
    // A process-wide switch with no handle; it covers every entry at once.
    vorl_set_auto_avsync(enable);
    return 0;
}

s32 qvas_grpid(VORL_HANDLE handle, u32 type, const char* group_id) {
    // The checks run in order, and the first failure prints its reason and ends the command. Type
    // 0 with no group id is allowed and sends an empty id.
    if (type >= 3) {
        vorl_print("error: SyncParam's sycnType(%u) should set to NULL_TYPE(%u), CNAMENTP_TYPE(%u) or SSRCTS_TYPE(%u)\n",
                   type, 0u, 2u, 1u);
        return 0;
    }
    if (type != 0 && !group_id) {
        vorl_print("SyncParam's groupid must be configure when syncType is not NULL_TYPE(%u)\n", 0u);
        return 0;
    }
    // strnlen stops at the limit, so text without a terminator inside that limit is measured as
    // exactly VORL_SYNC_GROUP_ID_LEN and refused below.
    size_t len = group_id ? strnlen(group_id, VORL_SYNC_GROUP_ID_LEN) : 0;
    if (len >= VORL_SYNC_GROUP_ID_LEN) {
        vorl_print("error: Group_Id's length need less than %u\n", static_cast<unsigned>(VORL_SYNC_GROUP_ID_LEN));
        return 0;
    }
    if (type != 0 && len == 0) {
        vorl_print("error: Group_Id's length must more than zero when syncType is not NULL_TYPE(%u)\n", 0u);
        return 0;
    }
    vorl_sync_cfg_t cfg{};
    cfg.sync_type = static_cast<vorl_sync_type_t>(type);
    // len + 1 copies the terminator too; the length check above guarantees it fits.
    if (group_id) memcpy(cfg.sync_group_id, group_id, len + 1);
    // Only audio send entries receive the sync setting, and each call gets its own copy of cfg.
    console_walk(handle, [&](VORL_HANDLE h, const entry_kind& k) {
        if (k.send && k.audio) {
            vorl_sync_cfg_t copy = cfg;
            vorl_set_sync_param(h, &copy);
        }
    });
    return 0;
}

s32 qvaq(VORL_HANDLE handle, BOOL32 skip_aqos_force, u32 bandwidth) {
    // Admin-only: outside admin mode nothing is applied and the command still reports 0.
    if (vorl_admin_mode.load() != VORL_MODE_ADMIN) return 0;
    console_walk(handle, [&](VORL_HANDLE h, const entry_kind& k) {
        // Only video send entries are affected.
        if (!k.send || k.audio) return;
        // A nonzero skip flag is forwarded alone and ends the work for that entry; bandwidth is
        // then ignored.
        if (skip_aqos_force) {
            vorl_skip_aqos_force(h, skip_aqos_force);
            return;
        }
        // Otherwise forcing is cleared first. A nonzero bandwidth then goes into both of the first
        // two fields of the bandwidth configuration; zero leaves the bandwidth as it was.
        vorl_skip_aqos_force(h, 0);
        if (bandwidth != 0) {
            vorl_bw_cfg_t cfg{bandwidth, bandwidth, 0};
            vorl_set_send_bandwidth(h, &cfg);
        }
    });
    return 0;
}

s32 qvaq_tos(VORL_HANDLE handle, u32 tos) {
    // Every visited entry gets the TOS byte; tos is narrowed to u8, so 256 arrives as 0.
    console_walk(handle, [&](VORL_HANDLE h, const entry_kind&) { vorl_set_tos(h, static_cast<u8>(tos)); });
    return 0;
}

s32 qvaq_maxdelay(VORL_HANDLE handle, u32 warndelay, u32 maxdelay) {
    // Both limits must be nonzero and warn must be strictly below max. For example, (200, 100) and
    // (100, 100) are both refused.
    if (warndelay == 0 || maxdelay == 0) {
        vorl_print("error: warndelay(%u) and maxdelay(%u) must not been zero\n", warndelay, maxdelay);
        return 0;
    }
    if (warndelay >= maxdelay) {
        vorl_print("error: warndelay(%u) must less than maxdelay(%u)\n", warndelay, maxdelay);
        return 0;
    }
    console_walk(handle, [&](VORL_HANDLE h, const entry_kind& k) {
        // Video send entries only.
        if (k.send && !k.audio) vorl_set_send_maxdelay(h, warndelay, maxdelay);
    });
    return 0;
}

s32 qvaq_vbr(VORL_HANDLE handle, s32 vbr_mode, u32 vbr_ratio) {
    if (vbr_mode > 2 || (vbr_ratio >= 1 && vbr_ratio <= 99)) {
        vorl_print("error: vbr_mode(%lu) must less than %lu, vbr_ratio(%lu) cann't less than %lu\n",
                   static_cast<unsigned long>(vbr_mode), 3ul, static_cast<unsigned long>(vbr_ratio), 100ul);
        return 0;
    }
    // Video send entries only. A failed mode change stops the work for that entry before its
    // bandwidth is touched.
    console_walk(handle, [&](VORL_HANDLE h, const entry_kind& k) {
        if (!k.send || k.audio) return;
        if (vorl_set_vbr_mode(h, vbr_mode, vbr_ratio) != VORL_OK) return;
        vorl_bw_cfg_t bw{};
        // With no current bandwidth, or a zero one, the second limit is not recomputed.
        if (vorl_get_send_bandwidth(h, &bw) != VORL_OK || bw.bw == 0) return;
        u32 ptype = 0, nc = 0;
        vorl_get_send_ptype(h, &ptype, &nc);
        // The second field is recomputed from the current bandwidth and the payload type narrowed
        // to u8; the first field keeps the current value.
        vorl_bw_cfg_t cfg{bw.bw, vorl_calc_max_bw(h, static_cast<u8>(ptype), bw.bw, TRUE), 0};
        vorl_set_send_bandwidth(h, &cfg);
    });
    return 0;
}

s32 qvaq_vbrprotect(BOOL32 flag) {
    // A global flag read elsewhere; the command takes no handle.
    g_vbr_protect = flag;
    return 0;
}

s32 qvar(VORL_HANDLE handle, BOOL32 enable) {
    console_walk(handle, [&](VORL_HANDLE h, const entry_kind& k) {
        // Send entries get the send-side NACK switch, and every other visited entry gets the
        // receive-side switch.
        if (k.send) {
            vorl_set_send_nack(h, enable);
        } else {
            vorl_set_recv_nack(h, enable);
        }
    });
    return 0;
}

s32 qvab(void) {
    // Prints a fixed message and changes nothing.
    vorl_print("[qvab] not impl now\n");
    return 0;
}

s32 qvab_send(void) { return 0; }

s32 qvab_codec(VORL_HANDLE handle, u32 codec_br) {
    // A send video entry gets the codec bitrate, and a failed set prints nothing. Receive entries
    // are skipped without output.
    auto act = [&](VORL_HANDLE h, const entry_kind* k) {
        if (k && k->send && !k->audio) {
            if (vorl_set_send_bwe_bitrate(h, codec_br) != VORL_OK) return;
        } else if (k && !k->send) {
            return;
        }
        vorl_print("[qvab_codec][h=%d]success\n", static_cast<int>(h));
    };
    // A nonzero handle is looked up alone; handle 0 walks all entries.
    if (handle != 0) {
        bool found = console_walk_one(handle, [&](VORL_HANDLE h, const entry_kind& k) { act(h, &k); });
        if (!found) act(handle, nullptr);
        return 0;
    }
    console_walk(0, [&](VORL_HANDLE h, const entry_kind& k) { act(h, &k); });
    return 0;
}

// Only audio send entries change. Both the RED switch and the count are set on each of them.
s32 qvam(VORL_HANDLE handle, BOOL32 enable, u32 count) {
    console_walk(handle, [&](VORL_HANDLE h, const entry_kind& k) {
        if (!k.send || !k.audio) return;
        vorl_set_send_red(h, enable, 127);
        vorl_set_send_red_count(h, count);
    });
    return 0;
}

s32 qvak(VORL_HANDLE handle) {
    console_walk(handle, [&](VORL_HANDLE h, const entry_kind& k) {
        // Audio entries are skipped. Receive entries ask for a key frame and send entries answer a
        // pending request.
        if (k.audio) return;
        if (k.recv) {
            vorl_request_keyframe(h);
        } else {
            vorl_respond_keyframe_request(h);
        }
    });
    return 0;
}

s32 qvak_ratelimit(u32 req_ms, u32 rsp_ms) {
    // Two zeros make this a query that prints the current periods. Otherwise a zero leaves that
    // period unchanged, so (0, 500) changes only the response period.
    if (req_ms == 0 && rsp_ms == 0) {
        vorl_print("kf Period(request=%dms, response=%dms)\n", static_cast<int>(g_kf_req_ratelimit_ms),
                   static_cast<int>(g_kf_rsp_ratelimit_ms));
        return 0;
    }
    if (req_ms) g_kf_req_ratelimit_ms = req_ms;
    if (rsp_ms) g_kf_rsp_ratelimit_ms = rsp_ms;
    return 0;
}

s32 qvaf_send(VORL_HANDLE handle, BOOL32 enable, u32 droprate, u32 overhead, u32 burstlen, u32 delay) {
    // Send entries only. FEC is switched first and then given its parameters, which are set even
    // when enable is FALSE.
    console_walk(handle, [&](VORL_HANDLE h, const entry_kind& k) {
        if (!k.send) return;
        vorl_enable_send_fec(h, enable);
        // The four typed values are cast to s32; the first and last fields are always 0.
        vorl_alfec_param_t param{0, static_cast<s32>(droprate), static_cast<s32>(overhead),
                                 static_cast<s32>(burstlen), static_cast<s32>(delay), 0};
        vorl_set_send_fec(h, &param);
    });
    return 0;
}

s32 qvaf(VORL_HANDLE handle, BOOL32 enable) {
    console_walk(handle, [&](VORL_HANDLE h, const entry_kind& k) {
        // Receive entries only.
        if (k.recv) vorl_enable_recv_fec(h, enable);
    });
    return 0;
}

s32 qvaf_csum(BOOL32 enable) {
    // A global switch that applies to every entry at once.
    vorl_fec_csum_check = enable;
    return 0;
}

// ---- encryption ----

namespace {

// The shipped master key of qvac; VORL_QVAC_DEFAULT_KEY (hex) replaces it at start-up.
constexpr u8 kShippedKey[62] = {
    0x3c, 0x91, 0x5e, 0x07, 0xa4, 0x2b, 0xd8, 0x66, 0x10, 0xef, 0x73, 0xc2, 0x49, 0x85, 0x1a, 0xb7,
    0x5d, 0x02, 0x9e, 0x34, 0xf1, 0x68, 0xcb, 0x27, 0x80, 0x4f, 0xe6, 0x13, 0xad, 0x7a, 0x39, 0xd4,
    0x62, 0x0b, 0xf8, 0x95, 0x2e, 0xc7, 0x51, 0x8c, 0x36, 0xe9, 0x04, 0xbb, 0x70, 0x1f, 0xa2, 0x5b,
    0xce, 0x87, 0x24, 0xf6, 0x4d, 0x98, 0x31, 0xe0, 0x6f, 0x0a, 0xb5, 0x53, 0xdc, 0x17,
};
// Holds the active default key. Only its first key_len bytes are used, at most 46 of the 62 for
// the profiles below.
u8 g_default_key[62];
// Stays false until the first load; vorl_qvac_default_key loads on demand.
bool g_default_key_loaded = false;

// Returns the digit value 0-15, or -1 for any character that is not a hex digit, including the
// terminator.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One row per selectable suite: key_len is in bytes, the three *_bits fields are in bits, and
// hex_len is the number of hex digits a typed key must supply.
struct Profile {
    const char* name;
    u8 pkt_type;
    bool rtcp;
    u8 cipher;
    u8 auth;
    u16 key_len;
    u16 cipher_bits;
    u16 auth_bits;
    u16 tag_bits;
    u32 hex_len;
};

// Row i is suite i + 1. In every row hex_len is twice key_len, for example 30 bytes from 60
// digits.
const Profile kProfiles[6] = {
    {"srtp_sm1_128_icm_sm3_80", VORL_CRYPT_PKT_SRTP, true, VORL_CRYPT_ALGORITHM_SM1_CM, VORL_CRYPT_ALGORITHM_HMAC_SM3,
     30, 128, 128, 80, 60},
    {"srtp_sm4_128_icm_sm3_80", VORL_CRYPT_PKT_SRTP, true, VORL_CRYPT_ALGORITHM_SM4_CM, VORL_CRYPT_ALGORITHM_HMAC_SM3,
     30, 128, 128, 80, 60},
    {"srtp_aes_128_sha1_80", VORL_CRYPT_PKT_SRTP, true, VORL_CRYPT_ALGORITHM_AES_ICM, VORL_CRYPT_ALGORITHM_HMAC_SHA1,
     30, 128, 128, 80, 60},
    {"srtp_aes_256_sha1_80", VORL_CRYPT_PKT_SRTP, true, VORL_CRYPT_ALGORITHM_AES_ICM, VORL_CRYPT_ALGORITHM_HMAC_SHA1,
     46, 256, 128, 80, 92},
    {"h235_aes_cbc_128", VORL_CRYPT_PKT_H235, false, VORL_CRYPT_ALGORITHM_AES_CBC, VORL_CRYPT_ALGORITHM_NULL, 16, 0, 0,
     0, 32},
    {"h235_aes_cbc_256", VORL_CRYPT_PKT_H235, false, VORL_CRYPT_ALGORITHM_AES_CBC, VORL_CRYPT_ALGORITHM_NULL, 32, 0, 0,
     0, 64},
};

// The key is stored as a pointer, not a copy, so the caller's buffer must stay valid for as long
// as the configuration is used.
void fill_channel(vorl_crypt_netchannel_cfg_t* ch, const Profile& p, u8* key) {
    ch->pkt_cfg.pkt_type = p.pkt_type;
    ch->key_cfg.key_type = VORL_CRYPT_KEY_STATIC;
    ch->key_cfg.key_len = p.key_len;
    ch->key_cfg.key = key;
    ch->cipher_algo_cfg.algo_type = p.cipher;
    ch->auth_algo_cfg.algo_type = p.auth;
    ch->cipher_cfg.key_len = p.cipher_bits;
    ch->auth_cfg.key_len = p.auth_bits;
    ch->auth_cfg.tag_len = p.tag_bits;
}

}  // namespace

// Loading starts from the shipped bytes, so a missing or malformed variable always leaves those in
// place.
void vorl_qvac_load_default_key(void) {
    memcpy(g_default_key, kShippedKey, sizeof g_default_key);
    g_default_key_loaded = true;
    const char* text = getenv("VORL_QVAC_DEFAULT_KEY");
    if (!text || !*text) return;
    u8 parsed[sizeof g_default_key];
    // Exactly 124 digits are accepted (two per byte); a 122-digit value is refused as a whole.
    bool ok = strlen(text) == 2 * sizeof parsed;
    for (size_t i = 0; ok && i < sizeof parsed; ++i) {
        int hi = hex_value(text[2 * i]), lo = hex_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0) ok = false;
        else parsed[i] = static_cast<u8>(hi << 4 | lo);
    }
    if (!ok) {
        vorl_print("[qvac]VORL_QVAC_DEFAULT_KEY ignored: it must be %u hex digits\n",
                   static_cast<unsigned>(2 * sizeof parsed));
        return;
    }
    // The parse goes into a temporary, so a bad digit halfway through cannot leave a half-replaced
    // key.
    memcpy(g_default_key, parsed, sizeof g_default_key);
}

// The first caller triggers the load; later calls return the same buffer.
const u8* vorl_qvac_default_key(void) {
    if (!g_default_key_loaded) vorl_qvac_load_default_key();
    return g_default_key;
}

// Builds a marked-initialised configuration whose channel keys point into the caller's 64-byte
// key_buf. That buffer must outlive every use of *out, and it is zeroed first. With enable FALSE
// only inited is set.
s32 vorl_qvac_config(BOOL32 enable, u32 crypt_suit, u32 key_len, const char* key, vorl_crypt_channel_cfg_t* out,
                     u8 key_buf[64]) {
    vorl_crypt_channel_cfg_t cfg{};
    cfg.inited = 1;
    memset(key_buf, 0, 64);
    if (enable) {
        if (crypt_suit < 1 || crypt_suit > 6) return VORL_EPARAM;
        // cryptSuit 3, for example, picks srtp_aes_128_sha1_80: 30 key bytes from 60 hex digits.
        const Profile& p = kProfiles[crypt_suit - 1];
        if (key_len == 0) {
            vorl_print("[qvac]use default key\n");
            // A key_len of 0 selects the default key, copying only as many bytes as the chosen
            // profile needs.
            memcpy(key_buf, vorl_qvac_default_key(), p.key_len);
        } else {
            // The text is read only as far as it goes: a text shorter than the profile's
            // key is refused whatever keyLen claims.
            if (!key || strnlen(key, p.hex_len) < p.hex_len) {
                vorl_print("[qvac]key len error :%u\n", key_len);
                return VORL_EPARAM;
            }
            // Pairs of digits become bytes, high digit first, so "3c" gives 0x3c. Digits past
            // hex_len are ignored.
            for (u32 i = 0; i < p.hex_len / 2; ++i) {
                int hi = hex_value(key[2 * i]), lo = hex_value(key[2 * i + 1]);
                if (hi < 0 || lo < 0) {
                    vorl_print("[qvac]convert key error: %c%c\n", key[2 * i], key[2 * i + 1]);
                    // The buffer is cleared on a bad digit so no partial key is left behind.
                    memset(key_buf, 0, 64);
                    return VORL_EPARAM;
                }
                key_buf[i] = static_cast<u8>(hi << 4 | lo);
            }
        }
        // The profile names RTP and, for SRTP, RTCP; the feedback channel stays clear.
        fill_channel(&cfg.crypt_rtp, p, key_buf);
        if (p.rtcp) fill_channel(&cfg.crypt_rtcp, p, key_buf);
    }
    *out = cfg;
    return VORL_OK;
}

s32 qvac(VORL_HANDLE handle, BOOL32 enable, u32 crypt_suit, u32 key_len, const char* key) {
    // A handle of -1 turns the command into a help printout and applies nothing.
    if (static_cast<s32>(handle) == -1) {
        vorl_print("qvac(VORL_HANDLE handle, BOOL32 enable, u32 cryptSuit, u32 keyLen, char * key)");
        vorl_print("\tcryptSuit value from below:\n");
        for (u32 i = 0; i < 6; ++i) vorl_print("\t\t%u %s\n", i + 1, kProfiles[i].name);
        vorl_print("\tkeyLen value:\n");
        vorl_print("\t\tset to %d to use default key\n", 0);
        vorl_print("\t\tset to length of the key present in string with hex format you pass in\n");
        vorl_print("\tkey value example: \"hexstring\"\n");
        return 0;
    }
    if (enable && (crypt_suit < 1 || crypt_suit > 6)) {
        vorl_print("[qvac]cryptSuit(%u) no such profile\n", crypt_suit);
        return 0;
    }
    // A nonzero keyLen without any key text is refused before the configuration is built.
    if (key_len != 0 && !key) {
        vorl_print("[qvac]not pass in key %p\n", static_cast<const void*>(key));
        return 0;
    }
    vorl_crypt_channel_cfg_t cfg{};
    u8 key_buf[64];
    if (vorl_qvac_config(enable, crypt_suit, key_len, key, &cfg, key_buf) != VORL_OK) return 0;
    // Each entry gets its own copy with its direction and handle filled in. The key pointer in the
    // copy still points at key_buf.
    auto apply = [&](VORL_HANDLE h, const entry_kind& k) {
        vorl_crypt_channel_cfg_t c = cfg;
        c.send = k.send ? 1 : 0;
        c.crypt_rtp.key_cfg.handle = static_cast<s32>(h);
        c.crypt_rtcp.key_cfg.handle = static_cast<s32>(h);
        c.crypt_rtcp_fb.key_cfg.handle = static_cast<s32>(h);
        s32 ret = k.send ? vorl_enable_send_crypt(h, enable, &c) : vorl_enable_recv_crypt(h, enable, &c);
        vorl_print("[qvac]handle:%d, enable:%d, cryptSuit:%u, return: %d\n", static_cast<int>(h), enable, crypt_suit,
                   ret);
    };
    // Handle 0 walks every entry; any other handle is looked up alone, and an unknown one is
    // reported.
    if (handle == 0) {
        vorl_print("[qvac]enable:%d, cryptSuit:%u for every handle\n", enable, crypt_suit);
        console_walk(0, apply);
    } else if (!console_walk_one(handle, apply)) {
        vorl_print("[qvac]invalid handle %d\n", static_cast<int>(handle));
    }
    // The key bytes are cleared only after every entry has been configured.
    memset(key_buf, 0, sizeof key_buf);
    return 0;
}

s32 qvac_share(s32 enable) {
    // Any nonzero input is stored as 1.
    vorl_srtp_share_mode = enable ? 1 : 0;
    vorl_print("[qvac_share]set srtp share mode to :%d\n", vorl_srtp_share_mode);
    return 0;
}

s32 qvvd(VORL_HANDLE handle, BOOL32 enable) {
    // Every visited entry gets the switch, whatever its direction.
    console_walk(handle, [&](VORL_HANDLE h, const entry_kind&) { vorl_verify_data(h, enable); });
    return 0;
}

s32 qvvi(VORL_HANDLE handle, BOOL32 strip_ex, BOOL32 rtcp_noncompound, BOOL32 send_map, u32 send_remote_pt) {
    // A nonzero rtcp_noncompound selects status 2, and zero selects 1.
    s32 status = rtcp_noncompound ? 2 : 1;
    if (handle != 0) {
        // Only the single-handle path sets the remote payload type: send_remote_pt when send_map
        // is set, otherwise 255.
        console_walk_one(handle, [&](VORL_HANDLE h, const entry_kind& k) {
            vorl_set_rtcp_status(h, status);
            if (!k.send) return;
            vorl_strip_rtp_ex(h, strip_ex);
            vorl_set_send_remote_pt(h, send_map ? send_remote_pt : 255);
        });
        return 0;
    }
    // Handle 0 sets the RTCP status on all entries and extension stripping on send entries only.
    console_walk(0, [&](VORL_HANDLE h, const entry_kind& k) {
        vorl_set_rtcp_status(h, status);
        if (k.send) vorl_strip_rtp_ex(h, strip_ex);
    });
    return 0;
}

s32 qvvl(s32 wrapper) {
    // Stored as given; no other value is derived from it here.
    vorl_calc_wrap_latency.store(wrapper);
    return 0;
}

// ---- core dumps ----

namespace {
// TRUE only between a fully successful enable and the next disable; the two structures below are
// valid only while it is TRUE.
BOOL32 vorl_generate_core = FALSE;
struct rlimit vorl_rlimit_core_restore;
struct sigaction vorl_sigaction_sigsegv_restore;
}  // namespace

// Reports the state last set by qvvc.
BOOL32 vorl_core_dump_enabled(void) { return vorl_generate_core; }

s32 qvvc(BOOL32 enable) {
    if (enable) {
        if (vorl_generate_core) {
            vorl_print("Generate core file already enabled\n");
            return 0;
        }
        // The current limit is saved first so disabling can put it back.
        if (getrlimit(RLIMIT_CORE, &vorl_rlimit_core_restore) != 0) {
            vorl_print("getrlimit failed %s\n", strerror(errno));
            return 0;
        }
        struct rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
        if (setrlimit(RLIMIT_CORE, &unlimited) != 0) {
            vorl_print("setrlimit failed %s\n", strerror(errno));
            // On failure the saved limit is cleared and the flag stays FALSE, so a later enable
            // starts over.
            memset(&vorl_rlimit_core_restore, 0, sizeof vorl_rlimit_core_restore);
            return 0;
        }
        struct sigaction dfl;
        memset(&dfl, 0, sizeof dfl);
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        // SIGSEGV is reset to the default action so a crash ends in a core dump. The previous
        // action is saved for restoring later.
        if (sigaction(SIGSEGV, &dfl, &vorl_sigaction_sigsegv_restore) != 0) {
            vorl_print("sigaction failed %s\n", strerror(errno));
            // If the signal change fails, the core limit is put back, leaving the process as it
            // was.
            setrlimit(RLIMIT_CORE, &vorl_rlimit_core_restore);
            memset(&vorl_rlimit_core_restore, 0, sizeof vorl_rlimit_core_restore);
            return 0;
        }
        vorl_generate_core = TRUE;
        vorl_print("Generate core file enabled\n");
        return 0;
    }
    if (!vorl_generate_core) {
        vorl_print("Generate core file already disabled\n");
        return 0;
    }
    // A failed restore is only reported. The signal action is still restored and the flag cleared,
    // so disabling always ends in the disabled state.
    if (setrlimit(RLIMIT_CORE, &vorl_rlimit_core_restore) != 0) vorl_print("setrlimit failed %s\n", strerror(errno));
    memset(&vorl_rlimit_core_restore, 0, sizeof vorl_rlimit_core_restore);
    if (sigaction(SIGSEGV, &vorl_sigaction_sigsegv_restore, nullptr) != 0) {
        vorl_print("sigaction failed %s\n", strerror(errno));
    }
    vorl_generate_core = FALSE;
    memset(&vorl_sigaction_sigsegv_restore, 0, sizeof vorl_sigaction_sigsegv_restore);
    vorl_print("Generate core file disabled\n");
    return 0;
}
