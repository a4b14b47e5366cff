/*
 * vorl_sec.h - payload security of a packetizer: a security object assembled from a
 * packet format, cipher and authentication algorithms and key providers, each made by
 * the first registered implementation of its kind that accepts the configuration. The
 * send path protects with one object, the receive path unprotects with another.
 *
 * Each part has its own reader/writer lock: creation and destruction (and set_key) take
 * it exclusively, protection, key reads and dumps shared, so several threads protect
 * with one object at once. The object itself is guarded by the packetizer's lock.
 */
#ifndef SOURCE_PACKETIZER_SECURITY_VORL_SEC_H
#define SOURCE_PACKETIZER_SECURITY_VORL_SEC_H

#include "source/common/vorl_instance.h"
#include "source/common/vorl_pkt.h"
#include "source/common/vorl_types.h"
#include "source/os/vorl_os.h"
#include "source/packetizer/security/vorl_crypt_types.h"

typedef struct vorl_sec_pkt vorl_sec_pkt_t;
typedef struct vorl_sec_algo vorl_sec_algo_t;
typedef struct vorl_sec_key vorl_sec_key_t;

/* ---- packet formats ---- */

typedef s32 (*vorl_sec_pkt_op)(vorl_sec_pkt_t* pkt, vorl_sec_key_t* key, vorl_sec_algo_t* cipher,
                               vorl_sec_algo_t* auth, vorl_pkt_t* packet);
typedef struct vorl_sec_pkt_ops {
    s32 (*create_instance)(vorl_sec_pkt_t* pkt, vorl_crypt_cfg_t* cfg);
    s32 (*destroy_instance)(vorl_sec_pkt_t* pkt);
    vorl_sec_pkt_op protect;
    vorl_sec_pkt_op unprotect;
    vorl_sec_pkt_op protect_rtcp;
    vorl_sec_pkt_op unprotect_rtcp;
    void (*dump_cfg)(vorl_sec_pkt_t* pkt, const char* prefix);
} vorl_sec_pkt_ops_t;

struct vorl_sec_pkt {
    vorl_instance_t instance;
    vorl_rwlock_t* rwlock;
    u8 pkt_type;
    vorl_sec_pkt_ops_t ops;
    void* impl;
};

/* ---- cipher and authentication algorithms ---- */

typedef struct vorl_sec_algo_ops {
    s32 (*create_instance)(vorl_sec_algo_t* algo);
    s32 (*destroy_instance)(vorl_sec_algo_t* algo);
    s32 (*encrypt)(vorl_sec_algo_t* algo, vorl_sec_key_t* key, vorl_pkt_t* packet);
    s32 (*decrypt)(vorl_sec_algo_t* algo, vorl_sec_key_t* key, vorl_pkt_t* packet);
    void (*dump_cfg)(vorl_sec_algo_t* algo, const char* prefix);
} vorl_sec_algo_ops_t;

struct vorl_sec_algo {
    vorl_instance_t instance;
    vorl_rwlock_t* rwlock;
    u8 algo_type;
    u8 alignment; /* block alignment in bytes */
    u16 cipher_id;
    u16 auth_id;
    vorl_sec_algo_ops_t ops;
    void* impl;
};

/* ---- key providers ---- */

typedef struct vorl_sec_rekey_cfg {
    u8 rekey_type;
    void* ctx;
    PFNREKEYALLOCCB_BYID alloc_key;
    PFNREKEYFINDCB_BYID find_key;
    union {
        struct {
            u8 rekey_rate;
            u16 id_len;
            u16 len_after_id;
            u8* id_buf;
        } by_id;
        struct {
            u16 sn_intv;
        } by_sn;
    } cfg;
} vorl_sec_rekey_cfg_t;

typedef struct vorl_sec_key_cfg {
    u8 key_type;
    u16 key_len;
    u8 key[VORL_CRYPT_MAX_KEY_LEN];
    s32 handle;
    vorl_sec_rekey_cfg_t rekey_cfg;
} vorl_sec_key_cfg_t;

typedef struct vorl_sec_key_ops {
    s32 (*create_instance)(vorl_sec_key_t* key, vorl_crypt_key_cfg_t* cfg);
    s32 (*destroy_instance)(vorl_sec_key_t* key);
    s32 (*set_key)(vorl_sec_key_t* key, u16 len, const u8* bytes);
    s32 (*get_key)(vorl_sec_key_t* key, u16* len, u8* bytes);
    s32 (*get_cfg)(vorl_sec_key_t* key, vorl_crypt_key_cfg_t* cfg);
    s32 (*rekey_alloc)(vorl_sec_key_t* key, vorl_pkt_t* packet, u8* key_buf, u16* key_len, u8* id, u16* id_len);
    s32 (*rekey_find)(vorl_sec_key_t* key, vorl_pkt_t* packet, u8* key_buf, u16* key_len, u8* id, u16 id_len);
    void (*dump_cfg)(vorl_sec_key_t* key, const char* prefix);
} vorl_sec_key_ops_t;

struct vorl_sec_key {
    vorl_instance_t instance;
    vorl_rwlock_t* rwlock;
    vorl_sec_key_cfg_t cfg;
    vorl_sec_key_ops_t ops;
    void* impl;
};

/* State of a dynamic key. */
typedef struct vorl_sec_key_dyn_ins {
    u8 mode;
    union {
        struct {
            u64 last; /* packet time of the last key change */
            u64 intv;
            u8 last_id[128];
        } by_id;
        struct {
            u64 from_sn;
            u64 to_sn;
            u32 roc;
            u16 high_sn;
        } by_sn;
    } u;
} vorl_sec_key_dyn_ins_t;

/* ---- the security object ---- */

typedef struct vorl_sec {
    vorl_sec_key_t* sec_key_rtp;
    vorl_sec_key_t* sec_key_rtcp;
    vorl_sec_algo_t* sec_algo_rtp_cipher;
    vorl_sec_algo_t* sec_algo_rtp_auth;
    vorl_sec_algo_t* sec_algo_rtcp_cipher;
    vorl_sec_algo_t* sec_algo_rtcp_auth;
    vorl_sec_pkt_t* sec_pkt;
    u32 unprotect_drops; /* received packets refused by unprotect (atomic) */
} vorl_sec_t;

/* Set once by the console (qvac_share); nothing reads it. */
extern s32 vorl_srtp_share_mode;

/* Printable names of the enumerations; "VORL_CRYPT_UNDEFINED" for 0 and values out of
 * range. */
const char* vorl_crypt_pkt_name(u32 type);
const char* vorl_crypt_key_name(u32 type);
const char* vorl_crypt_algo_name(u32 type);
const char* vorl_crypt_rekey_mode_name(u32 mode);

/* The three registries with their implementations, in this order; the first failure. */
s32 vorl_init_sec(void);
s32 vorl_init_sec_pkt(void);
s32 vorl_init_sec_algo(void);
s32 vorl_init_sec_key(void);
/* VORL_ENOTINITED before the registry's init, VORL_EPARAM for an implementation without
 * create_instance or destroy_instance (not checked for key providers). */
s32 sec_pkt_register_impl(vorl_sec_pkt_t* impl);
s32 sec_algo_register_impl(vorl_sec_algo_t* impl);
s32 sec_key_register_impl(vorl_sec_key_t* impl);

/* A security object of `cfg`, null on failure (nothing left behind). */
vorl_sec_t* sec_create_instance(vorl_crypt_cfg_t* cfg);
s32 sec_destroy_instance(vorl_sec_t* sec);
/* The object's configuration into `cfg`; each channel's key buffer is `key` with its
 * size in `key_len` (VORL_ESMALLBUF when the stored key does not fit). */
s32 sec_get_cfg(vorl_sec_t* sec, vorl_crypt_cfg_t* cfg);
/* In place on the packet's packetizer-layer view; VORL_OK untouched without a format. */
s32 sec_protect(vorl_sec_t* sec, vorl_pkt_t* packet);
s32 sec_unprotect(vorl_sec_t* sec, vorl_pkt_t* packet);
s32 sec_protect_rtcp(vorl_sec_t* sec, vorl_pkt_t* packet);
s32 sec_unprotect_rtcp(vorl_sec_t* sec, vorl_pkt_t* packet);
/* Console dump of the parts: types and lengths, never key bytes. */
void sec_dump_cfg(vorl_sec_t* sec);

/* ---- generic operations of the parts ---- */
vorl_sec_pkt_t* sec_pkt_create_instance(vorl_crypt_cfg_t* cfg);
vorl_sec_algo_t* sec_algo_create_instance(vorl_crypt_algo_cfg_t* cfg);
vorl_sec_key_t* sec_key_create_instance(vorl_crypt_key_cfg_t* cfg);
/* VORL_EBUSY while referenced. */
s32 sec_pkt_destroy_instance(vorl_sec_pkt_t* pkt);
s32 sec_algo_destroy_instance(vorl_sec_algo_t* algo);
s32 sec_key_destroy_instance(vorl_sec_key_t* key);
s32 sec_pkt_get_cfg(vorl_sec_pkt_t* pkt, vorl_crypt_pkt_cfg_t* cfg);
s32 sec_algo_get_cfg(vorl_sec_algo_t* algo, vorl_crypt_algo_cfg_t* cfg);
/* Type, length and (static keys) bytes; cfg->key_len brings the size of cfg->key. */
s32 sec_key_get_cfg(vorl_sec_key_t* key, vorl_crypt_key_cfg_t* cfg);
s32 sec_pkt_protect(vorl_sec_pkt_t* pkt, vorl_sec_key_t* key, vorl_sec_algo_t* cipher, vorl_sec_algo_t* auth,
                    vorl_pkt_t* packet);
s32 sec_pkt_unprotect(vorl_sec_pkt_t* pkt, vorl_sec_key_t* key, vorl_sec_algo_t* cipher, vorl_sec_algo_t* auth,
                      vorl_pkt_t* packet);
s32 sec_pkt_protect_rtcp(vorl_sec_pkt_t* pkt, vorl_sec_key_t* key, vorl_sec_algo_t* cipher, vorl_sec_algo_t* auth,
                         vorl_pkt_t* packet);
s32 sec_pkt_unprotect_rtcp(vorl_sec_pkt_t* pkt, vorl_sec_key_t* key, vorl_sec_algo_t* cipher, vorl_sec_algo_t* auth,
                           vorl_pkt_t* packet);
s32 sec_algo_encrypt(vorl_sec_algo_t* algo, vorl_sec_key_t* key, vorl_pkt_t* packet);
s32 sec_algo_decrypt(vorl_sec_algo_t* algo, vorl_sec_key_t* key, vorl_pkt_t* packet);
/* The key bytes into `buffer` of *len bytes; *len becomes the key length.
 * VORL_ESMALLBUF when the key does not fit. */
s32 sec_key_get_key(vorl_sec_key_t* key, u8* buffer, u16* len);
/* VORL_EPARAM for null or more than 256 bytes. */
s32 sec_key_set_key(vorl_sec_key_t* key, const u8* bytes, u16 len);
s32 sec_key_rekey_alloc(vorl_sec_key_t* key, vorl_pkt_t* packet, u8* key_buf, u16* key_len, u8* id, u16* id_len);
s32 sec_key_rekey_find(vorl_sec_key_t* key, vorl_pkt_t* packet, u8* key_buf, u16* key_len, u8* id, u16 id_len);
void sec_pkt_dump_cfg(vorl_sec_pkt_t* pkt, const char* prefix);
void sec_algo_dump_cfg(vorl_sec_algo_t* algo, const char* prefix);
void sec_key_dump_cfg(vorl_sec_key_t* key, const char* prefix);

/* ---- implementations (registered by the inits) ---- */
s32 sec_key_null_init(void);
s32 sec_key_dyn_init(void);
s32 sec_pkt_h235_init(void);
s32 sec_algo_zavencrypt_init(void);

/* ---- diagnostics ---- */
/* The rekeying of each dynamic-key channel, on the console. */
void ShowRekeyCfg(vorl_crypt_channel_cfg_t* cfg, s32 handle);
/* Lower-case hex of `key` into `buffer`, never past buf_len bytes and always
 * NUL-terminated; returns 2 per key byte handled (the byte that filled the buffer
 * included), 0 for a null or empty argument. */
u32 print_key_into_buf(char* buffer, u32 buf_len, const u8* key, u32 key_len);
/* Prints a key's type and length only: key bytes never reach the console. */
void print_key(u16 len, const u8* bytes);

/* ---- H.235-style AES ---- */
/* RTP header length with CSRCs and extension; -1 when it reaches past `len`. */
s32 sec_rtp_header_len(const u8* data, s32 len);
/* AES-CBC of the payload after `header_len` bytes of `input` into `output`, padded to
 * whole blocks with the P bit set; *output_len in: room of output, out: the length. */
s32 aes_encrypt(const u8* key, s32 key_len, s32 header_len, const u8* input, u8* output, s32 input_len,
                s32* output_len);
/* ZavAES of the cipher library, bound by name at the first call; -1 when it is not
 * loaded. */
s32 ZavAESCwrap(char* keyMaterial, s32 keyLen, u8 mode, u8 direction, char* IV, u8* input, s32 inputLen,
                u8* outBuffer);

#endif /* SOURCE_PACKETIZER_SECURITY_VORL_SEC_H */
