// The security object of a packetizer direction: made from a crypt configuration, it
// protects and unprotects RTP and RTCP through its packet format, algorithms and keys.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "source/common/vorl_log.h"
#include "source/packetizer/security/vorl_sec.h"

// Set to 1 here; the functions below in this file never read it.
s32 vorl_srtp_share_mode = 1;

namespace {

// Index 0 of each name table and the fallback for values past a table's end, so 0 and unknown
// values print the same text.
const char* const kUndefined = "VORL_CRYPT_UNDEFINED";
// Each table is indexed by the enumeration value itself, e.g. kPktNames[2] is the SRTP name. No
// table has an entry for the MAX value, so MAX falls back to kUndefined.
const char* const kPktNames[] = {kUndefined, "VORL_CRYPT_PKT_H235", "VORL_CRYPT_PKT_SRTP", "VORL_CRYPT_PKT_DTLS"};
const char* const kKeyNames[] = {kUndefined, "VORL_CRYPT_KEY_STATIC", "VORL_CRYPT_KEY_DYNAMIC", "VORL_CRYPT_KEY_DTLS"};
const char* const kAlgoNames[] = {kUndefined,
                                  "VORL_CRYPT_ALGORITHM_AES_CBC",
                                  "VORL_CRYPT_ALGORITHM_AES_CM",
                                  "VORL_CRYPT_ALGORITHM_AES_GCM",
                                  "VORL_CRYPT_ALGORITHM_AES_ICM",
                                  "VORL_CRYPT_ALGORITHM_SM4_CM",
                                  "VORL_CRYPT_ALGORITHM_SM1_CM",
                                  "VORL_CRYPT_ALGORITHM_HMAC_SHA1",
                                  "VORL_CRYPT_ALGORITHM_HMAC_SM3"};
const char* const kRekeyNames[] = {kUndefined, "VORL_REKEY_MODE_BY_ID", "VORL_REKEY_MODE_BY_SN"};

// N comes from the array, so no table needs a separate count: kPktNames has N=4, so value 3 gives
// the DTLS name and value 4 gives kUndefined. A negative number passed in becomes a large u32 and
// also falls back.
template <size_t N>
const char* name_in(const char* const (&table)[N], u32 value) {
    return value < N ? table[value] : kUndefined;
}

// Only a dynamic key with rekeying by id gets a value, and it is the auth tag length converted
// from bits to bytes, e.g. tag_len 80 gives len_after_id 10. It writes into the caller's
// configuration, which the key provider later reads.
void set_len_after_id(vorl_crypt_netchannel_cfg_t* ch) {
    vorl_crypt_key_cfg_t* key = &ch->key_cfg;
    if (key->key_type == VORL_CRYPT_KEY_DYNAMIC && key->rekey_cfg.rekey_mode == VORL_REKEY_MODE_BY_ID)
        key->rekey_cfg.cfg.by_id.len_after_id = static_cast<u16>(ch->auth_cfg.tag_len / 8);
}

// An algorithm part for a non-zero type; false when it cannot be made.
bool make_algo(vorl_crypt_algo_cfg_t* cfg, vorl_sec_algo_t** out) {
    // A zero type means the part is simply absent. This returns true with *out untouched (still
    // null from calloc), so the && chain in sec_create_instance goes on.
    if (cfg->algo_type == VORL_CRYPT_ALGORITHM_NULL) return true;
    *out = sec_algo_create_instance(cfg);
    return *out != nullptr;
}

// Same rule as make_algo: a null key type is success with no key object, and any other type fails
// only when no provider accepts it.
bool make_key(vorl_crypt_key_cfg_t* cfg, vorl_sec_key_t** out) {
    if (cfg->key_type == VORL_CRYPT_KEY_NULL) return true;
    *out = sec_key_create_instance(cfg);
    return *out != nullptr;
}

// An absent algorithm reports type 0 with VORL_OK, so sec_get_cfg can describe an object with
// missing parts. cfg is zeroed so that a get_cfg that fills nothing also yields 0.
s32 algo_type_of(vorl_sec_algo_t* algo, u8* type) {
    if (!algo) {
        *type = 0;
        return VORL_OK;
    }
    vorl_crypt_algo_cfg_t cfg{};
    s32 ret = sec_algo_get_cfg(algo, &cfg);
    *type = cfg.algo_type;
    return ret;
}

// An absent key clears only type and length. The caller's key pointer and rekey fields stay as
// they were; a present key is read with key_len as the buffer size.
s32 key_cfg_of(vorl_sec_key_t* key, vorl_crypt_key_cfg_t* cfg) {
    if (!key) {
        cfg->key_type = 0;
        cfg->key_len = 0;
        return VORL_OK;
    }
    return sec_key_get_cfg(key, cfg);
}

}  // namespace

const char* vorl_crypt_pkt_name(u32 type) { return name_in(kPktNames, type); }
const char* vorl_crypt_key_name(u32 type) { return name_in(kKeyNames, type); }
const char* vorl_crypt_algo_name(u32 type) { return name_in(kAlgoNames, type); }
const char* vorl_crypt_rekey_mode_name(u32 mode) { return name_in(kRekeyNames, mode); }

// The registries start in the order packet format, algorithm, key. The first failure is returned
// and the registries after it are not initialised.
s32 vorl_init_sec(void) {
    s32 ret = vorl_init_sec_pkt();
    if (ret == VORL_OK) ret = vorl_init_sec_algo();
    if (ret == VORL_OK) ret = vorl_init_sec_key();
    return ret;
}

// calloc zeroes every part pointer, which lets any failure hand the half-built object to
// sec_destroy_instance. len_after_id is derived before the key providers are made so they see it.
// The format is chosen from the RTP channel only; NULL, DTLS and unknown types leave ok false and
// yield null.
vorl_sec_t* sec_create_instance(vorl_crypt_cfg_t* cfg) {
    if (!cfg) return nullptr;
    auto* sec = static_cast<vorl_sec_t*>(calloc(1, sizeof(vorl_sec_t)));
    if (!sec) return nullptr;
    set_len_after_id(&cfg->crypt_rtp);
    set_len_after_id(&cfg->crypt_rtcp);
    bool ok = false;
    switch (cfg->crypt_rtp.pkt_cfg.pkt_type) {
        case VORL_CRYPT_PKT_NULL:
            break;
        case VORL_CRYPT_PKT_H235:
            sec->sec_pkt = sec_pkt_create_instance(cfg);
            // H.235 uses the RTP key and up to four algorithms. Short-circuiting stops at the
            // first part that cannot be made.
            ok = sec->sec_pkt && make_key(&cfg->crypt_rtp.key_cfg, &sec->sec_key_rtp) &&
                 make_algo(&cfg->crypt_rtp.cipher_algo_cfg, &sec->sec_algo_rtp_cipher) &&
                 make_algo(&cfg->crypt_rtp.auth_algo_cfg, &sec->sec_algo_rtp_auth) &&
                 make_algo(&cfg->crypt_rtcp.cipher_algo_cfg, &sec->sec_algo_rtcp_cipher) &&
                 make_algo(&cfg->crypt_rtcp.auth_algo_cfg, &sec->sec_algo_rtcp_auth);
            break;
        case VORL_CRYPT_PKT_SRTP:
            sec->sec_pkt = sec_pkt_create_instance(cfg);
            // SRTP makes a key for each channel and no algorithm objects; the format receives the
            // whole cfg.
            ok = sec->sec_pkt && make_key(&cfg->crypt_rtp.key_cfg, &sec->sec_key_rtp) &&
                 make_key(&cfg->crypt_rtcp.key_cfg, &sec->sec_key_rtcp);
            break;
        default:
            break;
    }
    if (ok) return sec;
    sec_destroy_instance(sec);
    return nullptr;
}

// Each part is checked for null, so objects from a failed sec_create_instance are accepted. The
// order is the format first, then the algorithms, then the keys. The parts' own return codes do
// not change the VORL_OK returned.
s32 sec_destroy_instance(vorl_sec_t* sec) {
    if (!sec) return VORL_EPARAM;
    if (sec->sec_pkt) sec_pkt_destroy_instance(sec->sec_pkt);
    vorl_sec_algo_t* algos[] = {sec->sec_algo_rtp_cipher, sec->sec_algo_rtp_auth, sec->sec_algo_rtcp_cipher,
                                sec->sec_algo_rtcp_auth};
    for (vorl_sec_algo_t* algo : algos)
        if (algo) sec_algo_destroy_instance(algo);
    if (sec->sec_key_rtp) sec_key_destroy_instance(sec->sec_key_rtp);
    if (sec->sec_key_rtcp) sec_key_destroy_instance(sec->sec_key_rtcp);
    free(sec);
    return VORL_OK;
}

// inited is cleared first, so it stays FALSE after any failure. One packet format serves both
// channels and is copied into each. All six reads in steps run, in order, while the array is
// built, and each writes into cfg. The loop then keeps the first non-OK code, counting the
// format's: a format OK, an RTP key giving VORL_ESMALLBUF and an RTCP key OK return
// VORL_ESMALLBUF.
s32 sec_get_cfg(vorl_sec_t* sec, vorl_crypt_cfg_t* cfg) {
    if (!sec || !cfg) return VORL_EPARAM;
    cfg->inited = FALSE;
    vorl_crypt_pkt_cfg_t pkt_cfg{};
    s32 ret = sec->sec_pkt ? sec_pkt_get_cfg(sec->sec_pkt, &pkt_cfg) : VORL_OK;
    cfg->crypt_rtp.pkt_cfg = pkt_cfg;
    cfg->crypt_rtcp.pkt_cfg = pkt_cfg;
    s32 steps[] = {
        algo_type_of(sec->sec_algo_rtp_cipher, &cfg->crypt_rtp.cipher_algo_cfg.algo_type),
        algo_type_of(sec->sec_algo_rtp_auth, &cfg->crypt_rtp.auth_algo_cfg.algo_type),
        algo_type_of(sec->sec_algo_rtcp_cipher, &cfg->crypt_rtcp.cipher_algo_cfg.algo_type),
        algo_type_of(sec->sec_algo_rtcp_auth, &cfg->crypt_rtcp.auth_algo_cfg.algo_type),
        key_cfg_of(sec->sec_key_rtp, &cfg->crypt_rtp.key_cfg),
        key_cfg_of(sec->sec_key_rtcp, &cfg->crypt_rtcp.key_cfg),
    };
    for (s32 step : steps)
        if (ret == VORL_OK) ret = step;
    if (ret != VORL_OK) return ret;
    cfg->inited = TRUE;
    return VORL_OK;
}

// With no packet format the packet passes unchanged with VORL_OK. Otherwise the format gets the
// RTP key and the RTP cipher and auth algorithms.
s32 sec_protect(vorl_sec_t* sec, vorl_pkt_t* packet) {
    if (!sec || !packet) return VORL_EPARAM;
    if (!sec->sec_pkt) return VORL_OK;
    return sec_pkt_protect(sec->sec_pkt, sec->sec_key_rtp, sec->sec_algo_rtp_cipher, sec->sec_algo_rtp_auth, packet);
}

s32 sec_unprotect(vorl_sec_t* sec, vorl_pkt_t* packet) {
    if (!sec || !packet) return VORL_EPARAM;
    if (!sec->sec_pkt) return VORL_OK;
    // A failure other than replay counts as a drop; the count appears in sec_dump_cfg.
    s32 ret = sec_pkt_unprotect(sec->sec_pkt, sec->sec_key_rtp, sec->sec_algo_rtp_cipher, sec->sec_algo_rtp_auth, packet);
    // Receive paths of one packetizer run in parallel; a replay is not a damaged packet.
    if (ret != VORL_OK && ret != VORL_EREPLAY) __atomic_add_fetch(&sec->unprotect_drops, 1, __ATOMIC_RELAXED);
    return ret;
}

s32 sec_protect_rtcp(vorl_sec_t* sec, vorl_pkt_t* packet) {
    if (!sec || !packet) return VORL_EPARAM;
    if (!sec->sec_pkt) return VORL_OK;
    // Uses the RTCP key with the cipher and auth algorithm objects of the RTP channel.
    return sec_pkt_protect_rtcp(sec->sec_pkt, sec->sec_key_rtcp, sec->sec_algo_rtp_cipher, sec->sec_algo_rtp_auth,
                                packet);
}

s32 sec_unprotect_rtcp(vorl_sec_t* sec, vorl_pkt_t* packet) {
    if (!sec || !packet) return VORL_EPARAM;
    if (!sec->sec_pkt) return VORL_OK;
    return sec_pkt_unprotect_rtcp(sec->sec_pkt, sec->sec_key_rtcp, sec->sec_algo_rtp_cipher, sec->sec_algo_rtp_auth,
                                  packet);
}

// Nothing is printed without a packet format. The drop count is loaded atomically to match the
// receive paths' increments. Parts that are absent are skipped along with their title.
void sec_dump_cfg(vorl_sec_t* sec) {
    if (!sec || !sec->sec_pkt) return;
    sec_pkt_dump_cfg(sec->sec_pkt, "\t");
    vorl_print("\tunprotect drops=%u\n", __atomic_load_n(&sec->unprotect_drops, __ATOMIC_RELAXED));
    struct KeyPart {
        const char* title;
        vorl_sec_key_t* key;
    } keys[] = {{"\trtp key info:\n", sec->sec_key_rtp}, {"\trtcp key info:\n", sec->sec_key_rtcp}};
    for (const KeyPart& part : keys) {
        if (!part.key) continue;
        vorl_print("%s", part.title);
        sec_key_dump_cfg(part.key, "\t\t");
    }
    struct AlgoPart {
        const char* title;
        vorl_sec_algo_t* algo;
    } algos[] = {{"\trtp cipher algo info:\n", sec->sec_algo_rtp_cipher},
                 {"\trtp auth algo info:\n", sec->sec_algo_rtp_auth},
                 {"\trtcp cipher algo info:\n", sec->sec_algo_rtcp_cipher},
                 {"\trtcp auth algo info:\n", sec->sec_algo_rtcp_auth}};
    for (const AlgoPart& part : algos) {
        if (!part.algo) continue;
        vorl_print("%s", part.title);
        sec_algo_dump_cfg(part.algo, "\t\t");
    }
}

// Only channels with a dynamic key print. An unknown mode always prints for RTCP and RTCP
// feedback. For RTP it prints only when the low four bits of vorl_log_control exceed 4, e.g. 0x15
// gives 5 and prints, while 0x14 does not.
void ShowRekeyCfg(vorl_crypt_channel_cfg_t* cfg, s32 handle) {
    if (!cfg) return;
    struct Channel {
        const char* name;
        vorl_crypt_netchannel_cfg_t* ch;
        bool unknown_always;
    } channels[] = {{"rtp_rekey", &cfg->crypt_rtp, false},
                    {"rtcp_rekey", &cfg->crypt_rtcp, true},
                    {"rtcp_rekey", &cfg->crypt_rtcp_fb, true}};
    int h = static_cast<int>(handle);
    for (const Channel& c : channels) {
        const vorl_crypt_key_cfg_t& key = c.ch->key_cfg;
        if (key.key_type != VORL_CRYPT_KEY_DYNAMIC) continue;
        const vorl_crypt_rekey_cfg_t& rk = key.rekey_cfg;
        if (rk.rekey_mode == VORL_REKEY_MODE_BY_ID) {
            vorl_print("[h=%d]%s(mode=%hhu, intv=%llu, idLen=%hu, lenAfterId=%hu, ctx=%p, alloc_cb=%p, find_cb=%p)\n", h,
                       c.name, rk.rekey_mode, static_cast<unsigned long long>(rk.cfg.by_id.intv), rk.cfg.by_id.id_len,
                       rk.cfg.by_id.len_after_id, rk.ctx, reinterpret_cast<void*>(rk.alloc_key),
                       reinterpret_cast<void*>(rk.find_key));
        } else if (rk.rekey_mode == VORL_REKEY_MODE_BY_SN) {
            vorl_print("[h=%d]%s(mode=%hhu, ctx=%p, alloc_cb=%p, find_cb=%p)\n", h, c.name, rk.rekey_mode, rk.ctx,
                       reinterpret_cast<void*>(rk.alloc_key), reinterpret_cast<void*>(rk.find_key));
        } else if (c.unknown_always || (vorl_log_control & 0xF) > 4) {
            vorl_print("[h=%d]%s unknown mode : %hhu\n", h, c.name, rk.rekey_mode);
        }
    }
}

// Two hex digits go in per key byte, and bytes are handled while count is below buf_len. Example:
// buf_len 5 with a 3-byte key writes 2, then 4 characters. The third byte's snprintf has room 1
// and writes only the NUL, so the function returns 6.
u32 print_key_into_buf(char* buffer, u32 buf_len, const u8* key, u32 key_len) {
    if (!buffer || !buf_len || !key || !key_len) return 0;
    u32 count = 0;
    for (u32 i = 0; i < key_len && count < buf_len; ++i) {
        snprintf(buffer + count, buf_len - count, "%02x", key[i]);
        count += 2;
    }
    return count;
}

void print_key(u16 len, const u8* bytes) {
    // Key bytes never reach the console: the length says which key size is in use.
    vorl_print("key_len=%hu%s\n", len, bytes ? "" : " (none)");
}
