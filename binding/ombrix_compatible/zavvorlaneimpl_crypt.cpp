// The crypt configuration the application fills through the exported setters, and the
// enabling of payload encryption on a sender or receiver from it or from a plain key.
#include <string.h>

#include "binding/ombrix_compatible/zavvorlaneimpl.h"
#include "binding/ombrix_compatible/zavvorlaneimpl_log.h"
#include "source/common/vorl_log.h"
#include "source/packetizer/security/vorl_crypt_types.h"
#include "source/packetizer/security/vorl_sec.h"

// The application's TVorlCryptCfg is an opaque block that the code reinterprets as the library's
// channel configuration.
static_assert(sizeof(vorl_crypt_channel_cfg_t) <= sizeof(TVorlCryptCfg), "the configuration fits the opaque block");

namespace {

// Upper bound for a key size in bytes, checked by the key setters.
constexpr u16 kMaxKeyLen = VORL_CRYPT_MAX_KEY_LEN;
// Upper bound for the id length of by-id rekeying.
constexpr u16 kMaxIdLen = 128;

vorl_crypt_channel_cfg_t* as_cfg(TVorlCryptCfg* p) { return reinterpret_cast<vorl_crypt_channel_cfg_t*>(p); }

// Only the mark Init leaves counts: a block of stray bytes is not a configuration.
bool inited(const vorl_crypt_channel_cfg_t* cfg) { return cfg->inited == 1; }

bool usable(TVorlCryptCfg* p) { return p && inited(as_cfg(p)); }

// The sub-configurations a data type selects, in the order RTP, RTCP, RTCP-FB; their count.
int select(vorl_crypt_channel_cfg_t* cfg, u32 data_type, vorl_crypt_netchannel_cfg_t* out[3]) {
    switch (data_type) {
    case VORL_CRYPT_DATA_RTP: out[0] = &cfg->crypt_rtp; return 1;
    case VORL_CRYPT_DATA_RTCP: out[0] = &cfg->crypt_rtcp; return 1;
    case VORL_CRYPT_DATA_RTCPFB: out[0] = &cfg->crypt_rtcp_fb; return 1;
    case VORL_CRYPT_DATA_RTP_RTCP:
        out[0] = &cfg->crypt_rtp;
        out[1] = &cfg->crypt_rtcp;
        return 2;
    case VORL_CRYPT_DATA_ALL:
        out[0] = &cfg->crypt_rtp;
        out[1] = &cfg->crypt_rtcp;
        out[2] = &cfg->crypt_rtcp_fb;
        return 3;
    default: return 0;
    }
}

template <typename Write>
BOOL32 write_selected(TVorlCryptCfg* p, u32 data_type, Write write) {
    if (!usable(p) || data_type > VORL_CRYPT_DATA_MAX) return FALSE;
    vorl_crypt_netchannel_cfg_t* channels[3];
    int n = select(as_cfg(p), data_type, channels);
    for (int i = 0; i < n; ++i) write(*channels[i]);
    return n > 0;
}

// Maps the key-length enum to bits; any other value gives 0, which SetMasterKey refuses.
u16 key_bits(u32 len) { return len == VORL_KEY_LEN_128 ? 128 : len == VORL_KEY_LEN_256 ? 256 : 0; }

void dump_channel(const char* name, const vorl_crypt_netchannel_cfg_t& c) {
    vorl_print("  %s: key_len=%u key_type=%u pkt_type=%u cipher=%u auth=%u cipher_key_len=%u auth_key_len=%u "
               "tag_len=%u\n",
               name, c.key_cfg.key_len, c.key_cfg.key_type, c.pkt_cfg.pkt_type, c.cipher_algo_cfg.algo_type,
               c.auth_algo_cfg.algo_type, c.cipher_cfg.key_len, c.auth_cfg.key_len, c.auth_cfg.tag_len);
}

}  // namespace

extern "C" {

// Zeroes the whole block before marking it, so every setter below except a null check refuses a
// block that skipped this call.
ZAVVORLANE_API BOOL32 VorlCryptCfgInit(TVorlCryptCfg* ptCfg, BOOL32 send) {
    if (!ptCfg) return FALSE;
    memset(ptCfg, 0, sizeof *ptCfg);
    as_cfg(ptCfg)->send = send;
    as_cfg(ptCfg)->inited = 1;
    return TRUE;
}

ZAVVORLANE_API BOOL32 VorlCryptCfgSetCipherAlgorithm(TVorlCryptCfg* ptCfg, TVorlCryptDataType tDataType,
                                                     TVorlCryptAlgoType tAlgorithm) {
    if (static_cast<u32>(tAlgorithm) > VORL_CRYPT_ALGORITHM_MAX) return FALSE;
    return write_selected(ptCfg, tDataType, [&](vorl_crypt_netchannel_cfg_t& c) {
        c.cipher_algo_cfg.algo_type = static_cast<u8>(tAlgorithm);
    });
}

ZAVVORLANE_API BOOL32 VorlCryptCfgSetAuthAlgorithm(TVorlCryptCfg* ptCfg, TVorlCryptDataType tDataType,
                                                   TVorlCryptAlgoType tAlgorithm) {
    if (static_cast<u32>(tAlgorithm) > VORL_CRYPT_ALGORITHM_MAX) return FALSE;
    return write_selected(ptCfg, tDataType, [&](vorl_crypt_netchannel_cfg_t& c) {
        c.auth_algo_cfg.algo_type = static_cast<u8>(tAlgorithm);
    });
}

ZAVVORLANE_API BOOL32 VorlCryptCfgSetPkt(TVorlCryptCfg* ptCfg, TVorlCryptDataType tDataType,
                                         TVorlCryptPktType tPktType) {
    if (static_cast<u32>(tPktType) > VORL_CRYPT_PKT_MAX) return FALSE;
    return write_selected(ptCfg, tDataType,
                          [&](vorl_crypt_netchannel_cfg_t& c) { c.pkt_cfg.pkt_type = static_cast<u8>(tPktType); });
}

ZAVVORLANE_API BOOL32 VorlCryptCfgSetAuthTag(TVorlCryptCfg* ptCfg, TVorlCryptDataType tDataType,
                                             TVorlCryptTagLen tTagLen) {
    // The enum value indexes kBits directly: value 2 sets tag_len to 32 bits on each selected
    // channel.
    static const u16 kBits[] = {0, 0, 32, 64, 80, 128};
    const u32 tag = static_cast<u32>(tTagLen);
    if (tag < VORL_AUTH_TAG_LEN_0 || tag > VORL_AUTH_TAG_LEN_128) return FALSE;
    return write_selected(ptCfg, tDataType, [&](vorl_crypt_netchannel_cfg_t& c) { c.auth_cfg.tag_len = kBits[tag]; });
}

ZAVVORLANE_API BOOL32 VorlCryptCfgSetCipherKey(TVorlCryptCfg* ptCfg, TVorlCryptDataType tDataType, u16 wKeySize,
                                               u8* byKey) {
    // Only RTP takes a static cipher key here; the configuration keeps the caller's pointer, not a
    // copy of the key bytes.
    if (!usable(ptCfg) || tDataType != VORL_CRYPT_DATA_RTP || wKeySize > kMaxKeyLen || !byKey) return FALSE;
    vorl_crypt_key_cfg_t& key = as_cfg(ptCfg)->crypt_rtp.key_cfg;
    key.key_type = VORL_CRYPT_KEY_STATIC;
    key.key_len = wKeySize;
    key.key = byKey;
    return TRUE;
}

ZAVVORLANE_API BOOL32 VorlCryptCfgSetAuthKey(TVorlCryptCfg*, TVorlCryptDataType, u16, u8*) { return FALSE; }

ZAVVORLANE_API BOOL32 VorlCryptCfgSetDynamicKeyBySnAttr(TVorlCryptCfg*, TVorlCryptDataType, void*,
                                                        PFNREKEYALLOCCB_BYSN, PFNREKEYFINDCB_BYSN) {
    return FALSE;
}

ZAVVORLANE_API BOOL32 VorlCryptCfgSetMasterKey(TVorlCryptCfg* ptCfg, TVorlCryptDataType tDataType,
                                               TVorlCryptKeyType tKeyType, u16 wKeySize, u8* byKey,
                                               TVorlCrypKeyLen tKeyLenAuch, TVorlCrypKeyLen tKeyLenCipher) {
    if (!ptCfg) return FALSE;
    vorl_crypt_channel_cfg_t* cfg = as_cfg(ptCfg);
    auto refuse = [cfg]() {
        // A refused key leaves no half-set key behind on the media channels.
        memset(&cfg->crypt_rtp.key_cfg, 0, sizeof cfg->crypt_rtp.key_cfg);
        memset(&cfg->crypt_rtcp.key_cfg, 0, sizeof cfg->crypt_rtcp.key_cfg);
        return FALSE;
    };
    // A dynamic key may come without key bytes; only a static one needs byKey.
    if (!inited(cfg) || static_cast<u32>(tDataType) > VORL_CRYPT_DATA_MAX ||
        static_cast<u32>(tKeyType) > VORL_CRYPT_KEY_MAX || wKeySize > kMaxKeyLen ||
        (tKeyType == VORL_CRYPT_KEY_STATIC && !byKey))
        return refuse();
    vorl_crypt_netchannel_cfg_t* channels[3];
    const int n = select(cfg, tDataType, channels);
    if (n == 0) return refuse();
    // Keys are written before the lengths are checked, so refuse() clears the RTP and RTCP keys
    // again if a length is refused; VORL_KEY_LEN_256 sets 256 bits.
    for (int i = 0; i < n; ++i) {
        channels[i]->key_cfg.key_type = static_cast<u8>(tKeyType);
        channels[i]->key_cfg.key_len = wKeySize;
        channels[i]->key_cfg.key = byKey;
    }
    const u16 cipher_bits = key_bits(tKeyLenCipher);
    if (cipher_bits == 0) return refuse();
    for (int i = 0; i < n; ++i) channels[i]->cipher_cfg.key_len = cipher_bits;
    const u16 auth_bits = key_bits(tKeyLenAuch);
    if (auth_bits == 0) return refuse();
    for (int i = 0; i < n; ++i) channels[i]->auth_cfg.key_len = auth_bits;
    return TRUE;
}

// Every selected channel must already hold a dynamic key type from SetMasterKey; the channels are
// updated in RTP, RTCP, RTCP-FB order until one refuses.
ZAVVORLANE_API BOOL32 VorlCryptCfgSetDynamicKey(TVorlCryptCfg* ptCfg, TVorlCryptDataType tDataType,
                                                TVorlCryptReKeyMode tReKeyMode) {
    if (!usable(ptCfg) || tDataType < VORL_CRYPT_DATA_RTP || tDataType > VORL_CRYPT_DATA_ALL) return FALSE;
    vorl_crypt_netchannel_cfg_t* channels[3];
    const int n = select(as_cfg(ptCfg), tDataType, channels);
    for (int i = 0; i < n; ++i) {
        if (channels[i]->key_cfg.key_type != VORL_CRYPT_KEY_DYNAMIC) return FALSE;
        channels[i]->key_cfg.rekey_cfg.rekey_mode = static_cast<u8>(tReKeyMode);
    }
    return TRUE;
}

// Needs rekey mode BY_ID from SetDynamicKey on every selected channel; len_after_id comes from the
// tag length already set, so an 80-bit tag gives 10 bytes, and SetAuthTag must come first.
ZAVVORLANE_API BOOL32 VorlCryptCfgSetDynamicKeyByIdAttr(TVorlCryptCfg* ptCfg, TVorlCryptDataType tDataType,
                                                        TVorlCryptRekeyRate tRekeyRate, void* pContext, u16 wIdLen,
                                                        PFNREKEYALLOCCB_BYID pfnAllocKeyCB,
                                                        PFNREKEYFINDCB_BYID pfnFindKeyCB) {
    if (!usable(ptCfg) || tDataType < VORL_CRYPT_DATA_RTP || tDataType > VORL_CRYPT_DATA_ALL ||
        tRekeyRate != VORL_REKEY_RATE_EVERY_PKT || !pContext || wIdLen == 0 || wIdLen > kMaxIdLen ||
        !pfnAllocKeyCB || !pfnFindKeyCB)
        return FALSE;
    vorl_crypt_netchannel_cfg_t* channels[3];
    const int n = select(as_cfg(ptCfg), tDataType, channels);
    for (int i = 0; i < n; ++i) {
        vorl_crypt_rekey_cfg_t& rekey = channels[i]->key_cfg.rekey_cfg;
        if (rekey.rekey_mode != VORL_REKEY_MODE_BY_ID) return FALSE;
        rekey.cfg.by_id.rekey_rate = VORL_REKEY_RATE_EVERY_PKT;
        rekey.cfg.by_id.intv = 0;
        rekey.cfg.by_id.id_len = wIdLen;
        rekey.cfg.by_id.len_after_id = static_cast<u16>(channels[i]->auth_cfg.tag_len / 8);
        rekey.ctx = pContext;
        rekey.alloc_key = pfnAllocKeyCB;
        rekey.find_key = pfnFindKeyCB;
    }
    return TRUE;
}

}  // extern "C"

// The dump runs before any check so a refused configuration is still printed. Refused without a
// created instance or an initialised block; the instance handle is stamped into all three key
// configurations before the library call.
u16 zav_enable_crypt(ZavCall& call, VORL_HANDLE handle, bool created, bool send, BOOL32 enable,
                     TVorlCryptCfg* ptCfg) {
    const u16 refused = send ? ZAV_ERR_SND : ZAV_ERR_RCV;
    if (!ptCfg) {
        if (zav_dump_wanted()) vorl_print(send ? "[h=%d] cfg is NULL\n" : "[h=%d]\n", static_cast<int>(handle));
        return call.Done(refused);
    }
    vorl_crypt_channel_cfg_t* cfg = as_cfg(ptCfg);
    if (zav_dump_wanted()) {
        vorl_print("[h=%d] enable=%d inited=%d send=%d\n", static_cast<int>(handle), enable, cfg->inited, cfg->send);
        dump_channel("rtp", cfg->crypt_rtp);
        dump_channel("rtcp", cfg->crypt_rtcp);
        dump_channel("rtcp_fb", cfg->crypt_rtcp_fb);
        if (cfg->crypt_rtp.key_cfg.key_type == VORL_CRYPT_KEY_DYNAMIC) ShowRekeyCfg(cfg, handle);
    }
    if (!created || !inited(cfg)) return call.Done(refused);
    // SRTP on RTP is accepted only with SRTP on RTCP-FB as well.
    if (cfg->crypt_rtp.pkt_cfg.pkt_type == VORL_CRYPT_PKT_SRTP &&
        cfg->crypt_rtcp_fb.pkt_cfg.pkt_type != VORL_CRYPT_PKT_SRTP)
        return call.Done(refused);
    cfg->crypt_rtp.key_cfg.handle = handle;
    cfg->crypt_rtcp.key_cfg.handle = handle;
    cfg->crypt_rtcp_fb.key_cfg.handle = handle;
    s32 ret = send ? vorl_enable_send_crypt(handle, enable, cfg) : vorl_enable_recv_crypt(handle, enable, cfg);
    // A library failure is reported as a core error along with the library's code.
    if (ret != VORL_OK) return call.Done(ZAV_ERR_CORE, ret);
    return call.Done(ZAV_OK);
}

// Builds a configuration for H.235 packets with AES-CBC on RTP on the stack; a null key or zero
// size turns encryption off instead of setting a key.
u16 zav_set_payload_key(ZavCall& call, VORL_HANDLE handle, bool created, bool send, char* key, u16 key_size) {
    const u16 refused = send ? ZAV_ERR_SND : ZAV_ERR_RCV;
    if (!created) return call.Done(refused);
    TVorlCryptCfg block;
    VorlCryptCfgInit(&block, send);
    VorlCryptCfgSetPkt(&block, VORL_CRYPT_DATA_RTP, VORL_CRYPT_PKT_H235);
    VorlCryptCfgSetCipherAlgorithm(&block, VORL_CRYPT_DATA_RTP, VORL_CRYPT_ALGORITHM_AES_CBC);
    const BOOL32 enable = key != nullptr && key_size != 0;
    auto enable_with = [&](BOOL32 on) {
        return send ? vorl_enable_send_crypt(handle, on, as_cfg(&block)) : vorl_enable_recv_crypt(handle, on, as_cfg(&block));
    };
    // A key longer than kMaxKeyLen is refused by VorlCryptCfgSetCipherKey.
    if (enable && !VorlCryptCfgSetCipherKey(&block, VORL_CRYPT_DATA_RTP, key_size, reinterpret_cast<u8*>(key))) {
        // A key the configuration cannot hold must not leave encryption on without one.
        enable_with(FALSE);
        return call.Done(refused);
    }
    s32 ret = enable_with(enable);
    if (ret != VORL_OK) return call.Done(ZAV_ERR_CORE, ret);
    return call.Done(ZAV_OK);
}
