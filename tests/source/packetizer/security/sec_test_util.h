// Packets and crypt configurations for the security tests.
#ifndef TESTS_SOURCE_PACKETIZER_SECURITY_SEC_TEST_UTIL_H
#define TESTS_SOURCE_PACKETIZER_SECURITY_SEC_TEST_UTIL_H

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "source/common/vorl_pkt.h"
#include "source/packetizer/security/vorl_sec.h"

namespace sectest {

// A pool packet whose packetizer view holds `bytes`.
class PacketFixture : public ::testing::Test {
protected:
    // The packet pool is set up first and then the security module, and an assert failure here
    // stops the test before it runs.
    void SetUp() override {
        ASSERT_EQ(pkt_init_pool(&pool_, 16), VORL_OK);
        ASSERT_EQ(vorl_init_sec(), VORL_OK);
    }
    void TearDown() override {
        // Packets are freed before their pool is destroyed, since they were allocated from it.
        for (vorl_pkt_t* p : packets_) vorl_free_pkt(p);
        packets_.clear();
        EXPECT_EQ(vorl_destroy_mem_pool(&pool_), VORL_OK);
    }
    // This allocates a packet of the largest data size with a reference count of 1 and points its
    // view at the start of the data with the bytes copied in. The packet is recorded so TearDown
    // frees it. An empty vector gives a zero-length view.
    vorl_pkt_t* Packet(const std::vector<u8>& bytes) {
        vorl_pkt_t* p = vorl_alloc_pkt(&pool_, VORL_PKT_MAX_DATA);
        EXPECT_NE(p, nullptr);
        if (!p) return nullptr;
        vorl_atomic_set(&p->ref, 1);
        packets_.push_back(p);
        p->pkt.d = p->data;
        p->pkt.len = static_cast<s32>(bytes.size());
        if (!bytes.empty()) memcpy(p->data, bytes.data(), bytes.size());
        return p;
    }
    // The view is copied as it stands now, because protect and unprotect can change its length.
    static std::vector<u8> View(const vorl_pkt_t* p) { return std::vector<u8>(p->pkt.d, p->pkt.d + p->pkt.len); }

    vorl_pkt_pool_t pool_{};
    std::vector<vorl_pkt_t*> packets_;
};

// An RTP packet: `csrcs` CSRCs, an extension of `ext_words` words when `ext`, then the
// payload.
inline std::vector<u8> RtpPacket(u16 seq, u32 ts, int csrcs, bool ext, int ext_words, const std::vector<u8>& payload,
                                 u16 ext_profile = 0xBEDE) {
    // The first byte is 0x80, version 2, with the CSRC count ORed in and 0x10 added for the
    // extension flag; for example 2 CSRCs plus an extension gives 0x92. The count must stay below
    // 16. Payload type 96 and SSRC 0x11223344 are fixed.
    std::vector<u8> d = {static_cast<u8>(0x80 | csrcs | (ext ? 0x10 : 0)), 96, static_cast<u8>(seq >> 8),
                         static_cast<u8>(seq), static_cast<u8>(ts >> 24), static_cast<u8>(ts >> 16),
                         static_cast<u8>(ts >> 8), static_cast<u8>(ts), 0x11, 0x22, 0x33, 0x44};
    // Each CSRC byte counts up from 0xC0.
    for (int i = 0; i < csrcs * 4; ++i) d.push_back(static_cast<u8>(0xC0 + i));
    if (ext) {
        // The extension header is the profile and then the word count, both big-endian, followed
        // by 4 * ext_words bytes counting up from 0xE0.
        d.push_back(static_cast<u8>(ext_profile >> 8));
        d.push_back(static_cast<u8>(ext_profile));
        d.push_back(static_cast<u8>(ext_words >> 8));
        d.push_back(static_cast<u8>(ext_words));
        for (int i = 0; i < ext_words * 4; ++i) d.push_back(static_cast<u8>(0xE0 + i));
    }
    d.reserve(d.size() + payload.size());
    d.insert(d.end(), payload.begin(), payload.end());
    return d;
}

// H.235 with a static key on the RTP channel.
inline vorl_crypt_cfg_t H235Cfg(u8* key, u16 key_len, u8 cipher = VORL_CRYPT_ALGORITHM_AES_CBC, u8 auth = 0) {
    // Only crypt_rtp is filled in. The key pointer is stored as given, so the caller's buffer has
    // to outlive the configuration's use.
    vorl_crypt_cfg_t cfg{};
    cfg.crypt_rtp.pkt_cfg.pkt_type = VORL_CRYPT_PKT_H235;
    cfg.crypt_rtp.key_cfg.key_type = VORL_CRYPT_KEY_STATIC;
    cfg.crypt_rtp.key_cfg.key = key;
    cfg.crypt_rtp.key_cfg.key_len = key_len;
    cfg.crypt_rtp.key_cfg.handle = 7;
    cfg.crypt_rtp.cipher_algo_cfg.algo_type = cipher;
    cfg.crypt_rtp.auth_algo_cfg.algo_type = auth;
    return cfg;
}

}  // namespace sectest

#endif
