// "H235_SECURITY_PKT": the RTP payload encrypted by the cipher algorithm, the header in
// the clear; RTCP passes unchanged.
#include "source/common/vorl_log.h"
#include "source/packetizer/security/vorl_sec.h"

namespace {

// Only AES-CBC is built and no authentication: a configuration asking for another
// cipher or for authentication is refused rather than run without it.
bool channel_supported(const vorl_crypt_netchannel_cfg_t& ch) {
    u8 cipher = ch.cipher_algo_cfg.algo_type;
    return (cipher == VORL_CRYPT_ALGORITHM_NULL || cipher == VORL_CRYPT_ALGORITHM_AES_CBC) &&
           ch.auth_algo_cfg.algo_type == VORL_CRYPT_ALGORITHM_NULL;
}

// prepare_pkt copied pkt_type from the RTP channel's configuration. Both the RTP and the RTCP
// channel must pass the cipher check.
s32 h235_create_instance(vorl_sec_pkt_t* pkt, vorl_crypt_cfg_t* cfg) {
    if (!pkt || !cfg) return VORL_EPARAM;
    if (pkt->pkt_type != VORL_CRYPT_PKT_H235) return VORL_ENOTSUPP;
    if (!channel_supported(cfg->crypt_rtp) || !channel_supported(cfg->crypt_rtcp)) {
        VORL_LOG_ERROR(nullptr, cfg->crypt_rtp.key_cfg.handle,
                       "h235 supports aes_cbc without authentication only (rtp %hhu/%hhu rtcp %hhu/%hhu)\n",
                       cfg->crypt_rtp.cipher_algo_cfg.algo_type, cfg->crypt_rtp.auth_algo_cfg.algo_type,
                       cfg->crypt_rtcp.cipher_algo_cfg.algo_type, cfg->crypt_rtcp.auth_algo_cfg.algo_type);
        return VORL_ENOTSUPP;
    }
    return VORL_OK;
}

s32 h235_destroy_instance(vorl_sec_pkt_t*) { return VORL_OK; }

s32 h235_protect(vorl_sec_pkt_t* pkt, vorl_sec_key_t* key, vorl_sec_algo_t* cipher, vorl_sec_algo_t*,
                 vorl_pkt_t* packet) {
    // The authentication algorithm is ignored, which is consistent only because channel_supported
    // refuses any configuration that asks for one.
    if (!pkt || !cipher || !key || !packet) return VORL_EPARAM;
    // The header stays in the clear because the cipher encrypts only the bytes after the RTP
    // header.
    return sec_algo_encrypt(cipher, key, packet);
}

s32 h235_unprotect(vorl_sec_pkt_t* pkt, vorl_sec_key_t* key, vorl_sec_algo_t* cipher, vorl_sec_algo_t*,
                   vorl_pkt_t* packet) {
    if (!pkt || !cipher || !key || !packet) return VORL_EPARAM;
    return sec_algo_decrypt(cipher, key, packet);
}

// Serves both RTCP directions: the packet is left as it is and reported as done.
s32 h235_rtcp_clear(vorl_sec_pkt_t*, vorl_sec_key_t*, vorl_sec_algo_t*, vorl_sec_algo_t*, vorl_pkt_t*) {
    return VORL_OK;
}

// The table order is create, destroy, protect, unprotect, protect RTCP, unprotect RTCP, dump.
// accept_pkt copies this table into each new instance.
vorl_sec_pkt_t g_h235 = {{"H235_SECURITY_PKT", 0, {nullptr, nullptr}, {1}},
                         nullptr,
                         VORL_CRYPT_PKT_H235,
                         {h235_create_instance, h235_destroy_instance, h235_protect, h235_unprotect, h235_rtcp_clear,
                          h235_rtcp_clear, nullptr},
                         nullptr};

}  // namespace

s32 sec_pkt_h235_init(void) {
    if (!g_h235.rwlock) g_h235.rwlock = SDL_CreateRwlock();
    if (!g_h235.rwlock) return VORL_EUNDEF;
    s32 ret = sec_pkt_register_impl(&g_h235);
    if (ret != VORL_OK) {
        SDL_DestroyRwlock(g_h235.rwlock);
        g_h235.rwlock = nullptr;
    }
    return ret;
}
