/*
 * vorl_console_cmds.h - the operator console of the library: the one table of its 65
 * commands, the instance and process switches they set, admin mode, the core-dump
 * switch and the reports.
 *
 * Handle 0 in an instance command means every instance, in handle order; an instance
 * destroyed meanwhile is skipped and every reference taken is given back. All output
 * goes through vorl_print.
 */
#ifndef SOURCE_HOOK_VORL_CONSOLE_CMDS_H
#define SOURCE_HOOK_VORL_CONSOLE_CMDS_H

#include <stddef.h>

#include "source/common/vorl_console.h"
#include "source/os/vorl_types.h"

/* The registration table, in registration order. */
extern const vorl_console_cmd_t vorl_console_cmds[];
extern const size_t vorl_console_cmd_count;

/* Registers the 65 commands (no start-up steps; hook_reg_cmd runs those first). */
void hook_reg_commands(void);

/* ---- admin mode: a debug switch, not access control ----
 * qvcc_epid(0, 0, VORL_ADMIN_UNLOCK_STREAMID) stamps the unlock time; the next qvdg
 * within VORL_ADMIN_UNLOCK_WINDOW_US of it sets admin mode, any other qvdg clears it. */
#define VORL_ADMIN_UNLOCK_STREAMID 0xAD01
#define VORL_ADMIN_UNLOCK_WINDOW_US 10000000ull
/* The decision of qvdg; exposed for qvvs and tests. */
void vorl_admin_decide(void);

/* ---- the core-dump switch ---- */
s32 qvvc(BOOL32 enable);
/* TRUE while core dumps are switched on by qvvc. */
BOOL32 vorl_core_dump_enabled(void);

/* The built-in master key of qvac, overridable at start-up by VORL_QVAC_DEFAULT_KEY
 * (124 hex digits); its 62 bytes. */
const u8* vorl_qvac_default_key(void);
/* The crypt configuration qvac applies for a profile (1..6) and key: VORL_OK, or
 * VORL_EPARAM after its console line. The channels' keys point into `key_buf`. */
typedef struct vorl_ext_api_crypt_cfg vorl_crypt_channel_cfg_t;
s32 vorl_qvac_config(BOOL32 enable, u32 crypt_suit, u32 key_len, const char* key, vorl_crypt_channel_cfg_t* cfg,
                     u8 key_buf[64]);
/* Reads VORL_QVAC_DEFAULT_KEY again (start-up does this once). */
void vorl_qvac_load_default_key(void);

/* ---- commands of this module ---- */
s32 zavvorlanehelp(void);
s32 qvhelp(void);
s32 qvhu(void);
s32 qvhw(VORL_HANDLE handle, u32 send_or_recv, u32 operate, u32 audio_or_video, u32 param, BOOL32 log);
s32 qvcc_epid(VORL_HANDLE handle, const char* e164, u32 streamid);
s32 qvcc_mtu(VORL_HANDLE handle, u32 mtu);
s32 qvcc_confmod(VORL_HANDLE handle, u32 cloud_mode, u32 call_mode, u32 total_bw);
s32 qvcc_timeout(u64 timeout_s);
s32 qvse(VORL_HANDLE handle, u32 error_type, u32 flag);
s32 qvaj(VORL_HANDLE handle, u32 version);
s32 qvaj_maxdelay(VORL_HANDLE handle, u32 policy, u32 softlimit, u32 hardlimit);
s32 qvas(BOOL32 enable);
s32 qvas_grpid(VORL_HANDLE handle, u32 type, const char* group_id);
s32 qvaq(VORL_HANDLE handle, BOOL32 skip_aqos_force, u32 bandwidth);
s32 qvaq_tos(VORL_HANDLE handle, u32 tos);
s32 qvaq_maxdelay(VORL_HANDLE handle, u32 warndelay, u32 maxdelay);
s32 qvaq_vbr(VORL_HANDLE handle, s32 vbr_mode, u32 vbr_ratio);
s32 qvaq_vbrprotect(BOOL32 flag);
s32 qvar(VORL_HANDLE handle, BOOL32 enable);
s32 qvab(void);
s32 qvab_send(void);
s32 qvab_codec(VORL_HANDLE handle, u32 codec_br);
s32 qvam(VORL_HANDLE handle, BOOL32 enable, u32 count);
s32 qvak(VORL_HANDLE handle);
s32 qvak_ratelimit(u32 req_ms, u32 rsp_ms);
s32 qvaf_send(VORL_HANDLE handle, BOOL32 enable, u32 droprate, u32 overhead, u32 burstlen, u32 delay);
s32 qvaf(VORL_HANDLE handle, BOOL32 enable);
s32 qvaf_csum(BOOL32 enable);
s32 qvac(VORL_HANDLE handle, BOOL32 enable, u32 crypt_suit, u32 key_len, const char* key);
s32 qvac_share(s32 enable);
s32 qvvd(VORL_HANDLE handle, BOOL32 enable);
s32 qvvi(VORL_HANDLE handle, BOOL32 strip_ex, BOOL32 rtcp_noncompound, BOOL32 send_map, u32 send_remote_pt);
s32 qvvl(s32 wrapper);

/* ---- reports ---- */
s32 qvcs(VORL_HANDLE handle);
s32 pbinfo(BOOL32 show_rcv, BOOL32 show_snd, s32 id);
s32 pbinfos(BOOL32 show_rcv, BOOL32 show_snd);
s32 qvcs_stat(VORL_HANDLE handle);
s32 printsock(void);
s32 qvcl(BOOL32 recv, BOOL32 send, BOOL32 onlystart, BOOL32 summary);
s32 qvdc(VORL_HANDLE handle);
s32 qvdg(void);
s32 qvvs(void);
/* The waits of qvvs (1, 10 and 20 seconds); tests pass a short one (null: real sleep). */
typedef void (*vorl_qvvs_sleep_t)(u32 ms);
void vorl_qvvs_set_sleep(vorl_qvvs_sleep_t sleep);

#endif /* SOURCE_HOOK_VORL_CONSOLE_CMDS_H */
