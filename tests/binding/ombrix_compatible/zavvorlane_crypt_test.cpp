// The crypt-configuration functions on the opaque block, and EnableCrypt, SetEncryptKey
// and SetDecryptKey over instances with the core's test layers (read back through the
// advanced-information calls).
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "binding/ombrix_compatible/zavvorlaneimpl.h"
#include "source/common/vorl_media_types.h"
#include "source/packetizer/security/vorl_crypt_types.h"
#include "tests/binding/ombrix_compatible/zav_test_env.h"

namespace {

using namespace zavtest;

vorl_crypt_channel_cfg_t* Cfg(TVorlCryptCfg* p) { return reinterpret_cast<vorl_crypt_channel_cfg_t*>(p); }

u16 AllocById(void*, u8*, u16*, u8*, u16*) { return 0; }
u16 FindById(void*, u8*, u16*, u8*, u16) { return 0; }

TEST(ZavCryptCfg, InitAndDataTypeSelection) {
    TVorlCryptCfg cfg;
    memset(&cfg, 0x5A, sizeof cfg);
    TVorlCryptCfg before = cfg;
    EXPECT_FALSE(VorlCryptCfgSetPkt(&cfg, VORL_CRYPT_DATA_RTP, VORL_CRYPT_PKT_H235));  // never initialised
    EXPECT_EQ(memcmp(&cfg, &before, sizeof cfg), 0);
    EXPECT_FALSE(VorlCryptCfgInit(nullptr, TRUE));
    ASSERT_TRUE(VorlCryptCfgInit(&cfg, TRUE));
    EXPECT_EQ(Cfg(&cfg)->inited, 1);
    EXPECT_EQ(Cfg(&cfg)->send, TRUE);
    // Init sets inited and send, and zeroes the rest of the block past the channel struct.
    for (size_t i = sizeof(vorl_crypt_channel_cfg_t); i < sizeof cfg; ++i) ASSERT_EQ(cfg.m_abyData[i], 0);

    // One row per data type: whether the setters accept it, and which channels receive the packet
    // type. RTP_RTCP sets rtp and rtcp but leaves fb; ALL sets all three. NULL, MAX and the
    // out-of-range 7 are refused and set nothing.
    struct Case {
        TVorlCryptDataType type;
        bool ok, rtp, rtcp, fb;
    } cases[] = {
        {VORL_CRYPT_DATA_NULL, false, false, false, false},  {VORL_CRYPT_DATA_RTP, true, true, false, false},
        {VORL_CRYPT_DATA_RTCP, true, false, true, false},    {VORL_CRYPT_DATA_RTCPFB, true, false, false, true},
        {VORL_CRYPT_DATA_RTP_RTCP, true, true, true, false}, {VORL_CRYPT_DATA_ALL, true, true, true, true},
        {VORL_CRYPT_DATA_MAX, false, false, false, false},   {static_cast<TVorlCryptDataType>(7), false, false, false, false},
    };
    for (const Case& c : cases) {
        // Re-initialises before each row so settings from earlier rows cannot satisfy this row's
        // checks.
        VorlCryptCfgInit(&cfg, FALSE);
        EXPECT_EQ(VorlCryptCfgSetPkt(&cfg, c.type, VORL_CRYPT_PKT_H235) != 0, c.ok) << c.type;
        EXPECT_EQ(Cfg(&cfg)->crypt_rtp.pkt_cfg.pkt_type == VORL_CRYPT_PKT_H235, c.rtp);
        EXPECT_EQ(Cfg(&cfg)->crypt_rtcp.pkt_cfg.pkt_type == VORL_CRYPT_PKT_H235, c.rtcp);
        EXPECT_EQ(Cfg(&cfg)->crypt_rtcp_fb.pkt_cfg.pkt_type == VORL_CRYPT_PKT_H235, c.fb);
        EXPECT_EQ(VorlCryptCfgSetCipherAlgorithm(&cfg, c.type, VORL_CRYPT_ALGORITHM_AES_CBC) != 0, c.ok);
        EXPECT_EQ(VorlCryptCfgSetAuthAlgorithm(&cfg, c.type, VORL_CRYPT_ALGORITHM_HMAC_SHA1) != 0, c.ok);
        // Only the feedback channel's auth algorithm is checked, because only the RTCPFB and ALL
        // rows reach that channel.
        EXPECT_EQ(Cfg(&cfg)->crypt_rtcp_fb.auth_algo_cfg.algo_type == VORL_CRYPT_ALGORITHM_HMAC_SHA1, c.fb);
    }
    VorlCryptCfgInit(&cfg, FALSE);
    // An out-of-range packet type (5) or cipher algorithm (10) is refused even for a valid data
    // type.
    EXPECT_FALSE(VorlCryptCfgSetPkt(&cfg, VORL_CRYPT_DATA_RTP, static_cast<TVorlCryptPktType>(5)));
    EXPECT_FALSE(VorlCryptCfgSetCipherAlgorithm(&cfg, VORL_CRYPT_DATA_RTP, static_cast<TVorlCryptAlgoType>(10)));
}

TEST(ZavCryptCfg, KeysAndTags) {
    TVorlCryptCfg cfg;
    VorlCryptCfgInit(&cfg, TRUE);
    // 300 bytes, so the 256- and 257-byte lengths below stay within the buffer.
    u8 key[300] = {1, 2, 3};
    // A cipher key is accepted for one channel type only, so RTP_RTCP is refused. The limit is 256
    // bytes, so 257 fails and 256 succeeds. A null key is refused.
    EXPECT_FALSE(VorlCryptCfgSetCipherKey(&cfg, VORL_CRYPT_DATA_RTP_RTCP, 16, key));
    EXPECT_FALSE(VorlCryptCfgSetCipherKey(&cfg, VORL_CRYPT_DATA_RTP, 257, key));
    EXPECT_FALSE(VorlCryptCfgSetCipherKey(&cfg, VORL_CRYPT_DATA_RTP, 16, nullptr));
    ASSERT_TRUE(VorlCryptCfgSetCipherKey(&cfg, VORL_CRYPT_DATA_RTP, 256, key));
    EXPECT_EQ(Cfg(&cfg)->crypt_rtp.key_cfg.key_type, VORL_CRYPT_KEY_STATIC);
    EXPECT_EQ(Cfg(&cfg)->crypt_rtp.key_cfg.key_len, 256);
    // The configuration keeps the caller's pointer, not a copy. The buffer must stay alive as long
    // as the configuration is used.
    EXPECT_EQ(Cfg(&cfg)->crypt_rtp.key_cfg.key, key);
    EXPECT_FALSE(VorlCryptCfgSetAuthKey(&cfg, VORL_CRYPT_DATA_RTP, 16, key));
    EXPECT_FALSE(VorlCryptCfgSetDynamicKeyBySnAttr(&cfg, VORL_CRYPT_DATA_RTP, key, nullptr, nullptr));

    // Maps the tag-length enum values 1..5 to bits: 1→0, 2→32, 3→64, 4→80, 5→128. Index 0 only
    // pads the table.
    const u16 bits[] = {0, 0, 32, 64, 80, 128};
    for (int t = 1; t <= 5; ++t) {
        ASSERT_TRUE(VorlCryptCfgSetAuthTag(&cfg, VORL_CRYPT_DATA_ALL, static_cast<TVorlCryptTagLen>(t)));
        EXPECT_EQ(Cfg(&cfg)->crypt_rtcp_fb.auth_cfg.tag_len, bits[t]);
    }
    // Enum values 0 and 6 fall outside the valid range and are refused.
    EXPECT_FALSE(VorlCryptCfgSetAuthTag(&cfg, VORL_CRYPT_DATA_RTP, static_cast<TVorlCryptTagLen>(0)));
    EXPECT_FALSE(VorlCryptCfgSetAuthTag(&cfg, VORL_CRYPT_DATA_RTP, static_cast<TVorlCryptTagLen>(6)));

    // A master key refused for its cipher length clears the RTP and RTCP key settings.
    ASSERT_TRUE(VorlCryptCfgSetMasterKey(&cfg, VORL_CRYPT_DATA_ALL, VORL_CRYPT_KEY_STATIC, 32, key, VORL_KEY_LEN_128,
                                         VORL_KEY_LEN_256));
    // The first length argument (128) lands in auth_cfg and the second (256) in cipher_cfg.
    EXPECT_EQ(Cfg(&cfg)->crypt_rtcp.cipher_cfg.key_len, 256);
    EXPECT_EQ(Cfg(&cfg)->crypt_rtcp.auth_cfg.key_len, 128);
    EXPECT_FALSE(VorlCryptCfgSetMasterKey(&cfg, VORL_CRYPT_DATA_ALL, VORL_CRYPT_KEY_STATIC, 32, key, VORL_KEY_LEN_128,
                                          static_cast<TVorlCrypKeyLen>(3)));
    EXPECT_EQ(Cfg(&cfg)->crypt_rtp.key_cfg.key_len, 0);
    EXPECT_EQ(Cfg(&cfg)->crypt_rtp.key_cfg.key, nullptr);
    EXPECT_EQ(Cfg(&cfg)->crypt_rtcp.key_cfg.key_type, 0);
    EXPECT_EQ(Cfg(&cfg)->crypt_rtcp_fb.key_cfg.key_len, 32);  // left as it was
    EXPECT_FALSE(VorlCryptCfgSetMasterKey(&cfg, VORL_CRYPT_DATA_RTP, VORL_CRYPT_KEY_STATIC, 16, nullptr,
                                          VORL_KEY_LEN_128, VORL_KEY_LEN_128));
    EXPECT_FALSE(VorlCryptCfgSetMasterKey(&cfg, VORL_CRYPT_DATA_NULL, VORL_CRYPT_KEY_DYNAMIC, 16, nullptr,
                                          VORL_KEY_LEN_128, VORL_KEY_LEN_128));
    EXPECT_TRUE(VorlCryptCfgSetMasterKey(&cfg, VORL_CRYPT_DATA_RTP, VORL_CRYPT_KEY_DYNAMIC, 16, nullptr,
                                         VORL_KEY_LEN_128, VORL_KEY_LEN_128));
    EXPECT_FALSE(VorlCryptCfgSetMasterKey(nullptr, VORL_CRYPT_DATA_RTP, VORL_CRYPT_KEY_DYNAMIC, 16, nullptr,
                                          VORL_KEY_LEN_128, VORL_KEY_LEN_128));
}

TEST(ZavCryptCfg, DynamicKeysById) {
    TVorlCryptCfg cfg;
    VorlCryptCfgInit(&cfg, TRUE);
    int ctx = 0;
    // RTP dynamic, RTCP static: the update stops at RTCP, RTP keeps its new mode.
    VorlCryptCfgSetMasterKey(&cfg, VORL_CRYPT_DATA_RTP, VORL_CRYPT_KEY_DYNAMIC, 16, nullptr, VORL_KEY_LEN_128,
                             VORL_KEY_LEN_128);
    EXPECT_FALSE(VorlCryptCfgSetDynamicKey(&cfg, VORL_CRYPT_DATA_RTP_RTCP, VORL_REKEY_MODE_BY_ID));
    EXPECT_EQ(Cfg(&cfg)->crypt_rtp.key_cfg.rekey_cfg.rekey_mode, VORL_REKEY_MODE_BY_ID);
    // DATA_NULL is refused here too.
    EXPECT_FALSE(VorlCryptCfgSetDynamicKey(&cfg, VORL_CRYPT_DATA_NULL, VORL_REKEY_MODE_BY_ID));
    ASSERT_TRUE(VorlCryptCfgSetAuthTag(&cfg, VORL_CRYPT_DATA_RTP, VORL_AUTH_TAG_LEN_80));
    EXPECT_EQ(Cfg(&cfg)->crypt_rtp.auth_cfg.tag_len, 80);

    struct Case {
        TVorlCryptRekeyRate rate;
        void* ctx;
        u16 id_len;
        bool ok;
    } cases[] = {{VORL_REKEY_RATE_EVERY_PKT, &ctx, 0, false},
                 {VORL_REKEY_RATE_EVERY_PKT, &ctx, 129, false},
                 {VORL_REKEY_RATE_NOREKEY, &ctx, 8, false},
                 {VORL_REKEY_RATE_EVERY_PKT, nullptr, 8, false},
                 {VORL_REKEY_RATE_EVERY_PKT, &ctx, 128, true}};
    for (const Case& c : cases)
        EXPECT_EQ(VorlCryptCfgSetDynamicKeyByIdAttr(&cfg, VORL_CRYPT_DATA_RTP, c.rate, c.ctx, c.id_len, AllocById,
                                                    FindById) != 0,
                  c.ok)
            << c.id_len;
    const auto& rekey = Cfg(&cfg)->crypt_rtp.key_cfg.rekey_cfg;
    // The call sets len_after_id to 10 even though no argument supplies that value.
    EXPECT_EQ(rekey.cfg.by_id.len_after_id, 10);
    EXPECT_EQ(rekey.cfg.by_id.id_len, 128);
    EXPECT_EQ(rekey.cfg.by_id.rekey_rate, VORL_REKEY_RATE_EVERY_PKT);
    EXPECT_EQ(rekey.ctx, &ctx);
    EXPECT_EQ(rekey.alloc_key, &AllocById);
    // A null alloc callback is refused.
    EXPECT_FALSE(VorlCryptCfgSetDynamicKeyByIdAttr(&cfg, VORL_CRYPT_DATA_RTP, VORL_REKEY_RATE_EVERY_PKT, &ctx, 8,
                                                   nullptr, FindById));
    // RTCP is not in BY_ID mode: refused after RTP was updated.
    EXPECT_FALSE(VorlCryptCfgSetDynamicKeyByIdAttr(&cfg, VORL_CRYPT_DATA_RTP_RTCP, VORL_REKEY_RATE_EVERY_PKT, &ctx, 4,
                                                   AllocById, FindById));
    // rekey is a reference into the block. It therefore shows the ID length of 4 written to RTP
    // before RTCP was refused.
    EXPECT_EQ(rekey.cfg.by_id.id_len, 4);
}

class Crypt : public BindingTest {};

TEST_F(Crypt, EnableCryptRefusalsAndHandle) {
    SndPtr s(new CZavMediaSndImpl);
    ASSERT_EQ(s->Create(1 << 20, 0, 25, VORL_MEDIA_H264), 0);
    RcvPtr r(new CZavMediaRcvImpl);
    ASSERT_EQ(r->Create(1 << 20, [](PFRAMEHDR, uintptr_t) {}, 1), 0);
    TVorlCryptCfg cfg;
    EXPECT_EQ(s->EnableCrypt(TRUE, nullptr), 16001);
    EXPECT_EQ(r->EnableCrypt(TRUE, nullptr), 16100);
    memset(&cfg, 0, sizeof cfg);
    EXPECT_EQ(s->EnableCrypt(TRUE, &cfg), 16001);  // not initialised
    VorlCryptCfgInit(&cfg, TRUE);
    VorlCryptCfgSetPkt(&cfg, VORL_CRYPT_DATA_RTP, VORL_CRYPT_PKT_SRTP);
    VorlCryptCfgSetPkt(&cfg, VORL_CRYPT_DATA_RTCPFB, VORL_CRYPT_PKT_H235);
    EXPECT_EQ(s->EnableCrypt(TRUE, &cfg), 16001);
    EXPECT_EQ(r->EnableCrypt(TRUE, &cfg), 16100);
    CZavMediaSndImpl never;
    VorlCryptCfgSetPkt(&cfg, VORL_CRYPT_DATA_ALL, VORL_CRYPT_PKT_H235);
    EXPECT_EQ(never.EnableCrypt(TRUE, &cfg), 16001);

    u8 key[16] = {9, 8, 7};
    VorlCryptCfgSetCipherAlgorithm(&cfg, VORL_CRYPT_DATA_RTP, VORL_CRYPT_ALGORITHM_AES_CBC);
    VorlCryptCfgSetCipherKey(&cfg, VORL_CRYPT_DATA_RTP, sizeof key, key);
    // With every channel on H.235 and an AES-CBC key on RTP, the sender accepts. It writes its
    // instance handle into each channel's key_cfg.handle.
    ASSERT_EQ(s->EnableCrypt(TRUE, &cfg), 0);
    EXPECT_EQ(Cfg(&cfg)->crypt_rtp.key_cfg.handle, s->m_hEntry);
    EXPECT_EQ(Cfg(&cfg)->crypt_rtcp_fb.key_cfg.handle, s->m_hEntry);
    TAdvancedSndInfo info{};
    ASSERT_EQ(s->GetAdvancedSndInfo(info), 0);
    EXPECT_NE(info.m_bEncryption, 0);
    // The reported key size is the 16 bytes given to SetCipherKey.
    EXPECT_EQ(info.m_wKeySize, 16);
    // Disabling with the same configuration succeeds and turns the reported encryption flag off.
    ASSERT_EQ(s->EnableCrypt(FALSE, &cfg), 0);
    ASSERT_EQ(s->GetAdvancedSndInfo(info), 0);
    EXPECT_EQ(info.m_bEncryption, 0);
}

TEST_F(Crypt, PayloadKeysOnAndOff) {
    SndPtr s(new CZavMediaSndImpl);
    ASSERT_EQ(s->Create(1 << 20, 0, 25, VORL_MEDIA_H264), 0);
    RcvPtr r(new CZavMediaRcvImpl);
    ASSERT_EQ(r->Create(1 << 20, [](PFRAMEHDR, uintptr_t) {}, 1), 0);
    char key[17] = "0123456789abcdef";
    ASSERT_EQ(s->SetEncryptKey(key, 16, 2), 0);
    ASSERT_EQ(r->SetDecryptKey(key, 16, 2), 0);
    TAdvancedSndInfo sinfo{};
    TAdvancedRcvInfo rinfo{};
    ASSERT_EQ(s->GetAdvancedSndInfo(sinfo), 0);
    ASSERT_EQ(r->GetAdvancedRcvInfo(rinfo), 0);
    EXPECT_NE(sinfo.m_bEncryption, 0);
    EXPECT_EQ(std::string(sinfo.m_szKeyBuf), key);
    EXPECT_NE(rinfo.m_bDecryption, 0);
    EXPECT_EQ(rinfo.m_wKeySize, 16);

    // A key the configuration cannot hold: refused, and encryption is off.
    std::vector<char> big(300, 'k');
    // A 300-byte key is refused with the same codes as EnableCrypt. It also turns off any
    // encryption or decryption already enabled.
    EXPECT_EQ(s->SetEncryptKey(big.data(), 300, 0), 16001);
    EXPECT_EQ(r->SetDecryptKey(big.data(), 300, 0), 16100);
    ASSERT_EQ(s->GetAdvancedSndInfo(sinfo), 0);
    ASSERT_EQ(r->GetAdvancedRcvInfo(rinfo), 0);
    EXPECT_EQ(sinfo.m_bEncryption, 0);
    EXPECT_EQ(rinfo.m_bDecryption, 0);

    ASSERT_EQ(r->SetDecryptKey(key, 16, 2), 0);
    EXPECT_EQ(r->SetDecryptKey(nullptr, 0, 0), 0);  // no key: decryption off
    ASSERT_EQ(r->GetAdvancedRcvInfo(rinfo), 0);
    EXPECT_EQ(rinfo.m_bDecryption, 0);
    CZavMediaRcvImpl never;
    // An object that was never Created refuses a key.
    EXPECT_EQ(never.SetDecryptKey(key, 16, 0), 16100);
}

}  // namespace
