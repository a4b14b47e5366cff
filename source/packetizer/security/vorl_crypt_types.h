/*
 * vorl_crypt_types.h - the crypt configuration of the exported interface: per channel
 * (RTP, RTCP, RTCP feedback) the packet format, the key with its rekeying, and the
 * cipher and authentication algorithms. The application (or the binding) fills it; the
 * packetizer core turns it into security objects.
 */
#ifndef SOURCE_PACKETIZER_SECURITY_VORL_CRYPT_TYPES_H
#define SOURCE_PACKETIZER_SECURITY_VORL_CRYPT_TYPES_H

#include "source/os/vorl_types.h"

/* The public header of the binding declares the same enumerations and callback types
 * under the same guard. */
#ifndef VORL_CRYPT_ENUMS_DEFINED
#define VORL_CRYPT_ENUMS_DEFINED
typedef enum {
    VORL_CRYPT_PKT_NULL = 0,
    VORL_CRYPT_PKT_H235 = 1,
    VORL_CRYPT_PKT_SRTP = 2,
    VORL_CRYPT_PKT_DTLS = 3,
    VORL_CRYPT_PKT_MAX = 4,
} TVorlCryptPktType;

typedef enum {
    VORL_CRYPT_KEY_NULL = 0,
    VORL_CRYPT_KEY_STATIC = 1,
    VORL_CRYPT_KEY_DYNAMIC = 2,
    VORL_CRYPT_KEY_DTLS = 3,
    VORL_CRYPT_KEY_MAX = 4,
} TVorlCryptKeyType;

typedef enum {
    VORL_CRYPT_ALGORITHM_NULL = 0,
    VORL_CRYPT_ALGORITHM_AES_CBC = 1,
    VORL_CRYPT_ALGORITHM_AES_CM = 2,
    VORL_CRYPT_ALGORITHM_AES_GCM = 3,
    VORL_CRYPT_ALGORITHM_AES_ICM = 4,
    VORL_CRYPT_ALGORITHM_SM4_CM = 5,
    VORL_CRYPT_ALGORITHM_SM1_CM = 6,
    VORL_CRYPT_ALGORITHM_HMAC_SHA1 = 7,
    VORL_CRYPT_ALGORITHM_HMAC_SM3 = 8,
    VORL_CRYPT_ALGORITHM_MAX = 9,
} TVorlCryptAlgoType;

typedef enum {
    VORL_REKEY_MODE_NULL = 0,
    VORL_REKEY_MODE_BY_ID = 1,
    VORL_REKEY_MODE_BY_SN = 2,
    VORL_REKEY_MODE_MAX = 3,
} TVorlCryptReKeyMode;

/* The application's rekeying callbacks: a new key and its id, or the key of an id. */
typedef u16 (*PFNREKEYALLOCCB_BYID)(void* ctx, u8* key, u16* key_len, u8* id, u16* id_len);
typedef u16 (*PFNREKEYFINDCB_BYID)(void* ctx, u8* key, u16* key_len, u8* id, u16 id_len);
#endif

/* The largest key a key provider holds, and the least key buffer a read-back brings. */
#define VORL_CRYPT_MAX_KEY_LEN 256

typedef struct vorl_crypt_rekey_cfg {
    u8 rekey_mode;
    void* ctx;
    PFNREKEYALLOCCB_BYID alloc_key;
    PFNREKEYFINDCB_BYID find_key;
    union {
        struct {
            u8 rekey_rate;
            u64 intv;
            u16 id_len;
            u16 len_after_id;
            u8* id_buf;
        } by_id;
        struct {
            u16 sn_intv;
        } by_sn;
    } cfg;
} vorl_crypt_rekey_cfg_t;

typedef struct vorl_crypt_key_cfg {
    u8 key_type;
    u16 key_len; /* key bytes; on a read-back the size of `key` in, the length out */
    u8* key;
    s32 handle; /* the instance handle shown in crypt messages */
    vorl_crypt_rekey_cfg_t rekey_cfg;
} vorl_crypt_key_cfg_t;

typedef struct vorl_crypt_pkt_cfg {
    u8 pkt_type;
} vorl_crypt_pkt_cfg_t;

typedef struct vorl_crypt_algo_cfg {
    u8 algo_type;
} vorl_crypt_algo_cfg_t;

typedef struct vorl_crypt_cipher_cfg {
    u16 key_len;
} vorl_crypt_cipher_cfg_t;

typedef struct vorl_crypt_auth_cfg {
    u16 key_len;
    u16 tag_len; /* bits */
} vorl_crypt_auth_cfg_t;

/* One channel. */
typedef struct vorl_crypt_channel_cfg {
    vorl_crypt_pkt_cfg_t pkt_cfg;
    vorl_crypt_key_cfg_t key_cfg;
    vorl_crypt_algo_cfg_t cipher_algo_cfg;
    vorl_crypt_algo_cfg_t auth_algo_cfg;
    vorl_crypt_cipher_cfg_t cipher_cfg;
    vorl_crypt_auth_cfg_t auth_cfg;
} vorl_crypt_netchannel_cfg_t;

/* What one security object is made of: the leading part of the exported record. */
typedef struct vorl_crypt_cfg {
    BOOL32 inited;
    BOOL32 send;
    vorl_crypt_netchannel_cfg_t crypt_rtp;
    vorl_crypt_netchannel_cfg_t crypt_rtcp;
} vorl_crypt_cfg_t;

/* The exported record (vorl_crypt_channel_cfg_t). */
struct vorl_ext_api_crypt_cfg {
    BOOL32 inited;
    BOOL32 send;
    vorl_crypt_netchannel_cfg_t crypt_rtp;
    vorl_crypt_netchannel_cfg_t crypt_rtcp;
    vorl_crypt_netchannel_cfg_t crypt_rtcp_fb;
};

typedef struct vorl_ext_api_crypt_cfg vorl_crypt_channel_cfg_t;

#endif /* SOURCE_PACKETIZER_SECURITY_VORL_CRYPT_TYPES_H */
