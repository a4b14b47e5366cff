// The packetizer's crypt objects: enabling, conflicts, read-back with the caller's key
// buffers, release at destruction, and dumps that never show key bytes.
#include <string.h>

#include "source/common/vorl_log.h"
#include "tests/source/packetizer/pktz_test_env.h"
#include "tests/support/test_support.h"

namespace {

using pktztest::PacketizerTest;

// The key bytes and read-back buffers live in the fixture, because the configurations built below
// point into them instead of holding their own.
class CryptObjects : public PacketizerTest {
protected:
    // H.235 on RTP with a static key; `fb` the feedback channel's format.
    vorl_crypt_channel_cfg_t Cfg(u8 rtp, u8 rtcp, u8 fb) {
        // Key byte i is 0xA0 + i, giving 32 distinct bytes, so any four-byte run of them found in
        // output means key material leaked.
        for (int i = 0; i < 32; ++i) key_[i] = static_cast<u8>(0xA0 + i);
        vorl_crypt_channel_cfg_t cfg{};
        vorl_crypt_netchannel_cfg_t* channels[] = {&cfg.crypt_rtp, &cfg.crypt_rtcp, &cfg.crypt_rtcp_fb};
        u8 types[] = {rtp, rtcp, fb};
        for (int i = 0; i < 3; ++i) {
            channels[i]->pkt_cfg.pkt_type = types[i];
            channels[i]->key_cfg = {VORL_CRYPT_KEY_STATIC, 32, key_, 9, {}};
            channels[i]->cipher_algo_cfg.algo_type = VORL_CRYPT_ALGORITHM_AES_CBC;
        }
        cfg.send = TRUE;
        return cfg;
    }
    // A read-back configuration whose channels bring buffers of `size` bytes.
    vorl_crypt_channel_cfg_t ReadBack(u16 size) {
        vorl_crypt_channel_cfg_t cfg{};
        vorl_crypt_netchannel_cfg_t* channels[] = {&cfg.crypt_rtp, &cfg.crypt_rtcp, &cfg.crypt_rtcp_fb};
        for (int i = 0; i < 3; ++i) {
            // Each channel gets its own zeroed buffer; key_len here is the capacity offered to the
            // read-back call.
            memset(out_[i], 0, sizeof(out_[i]));
            channels[i]->key_cfg.key = out_[i];
            channels[i]->key_cfg.key_len = size;
        }
        return cfg;
    }
    u8 key_[32];
    u8 out_[3][VORL_CRYPT_MAX_KEY_LEN];
};

TEST_F(CryptObjects, EnablingConflictsAndRemoval) {
    vorl_packetizer_t* p = Make(106, TRUE);
    ASSERT_NE(p, nullptr);
    vorl_crypt_channel_cfg_t srtp = Cfg(VORL_CRYPT_PKT_SRTP, VORL_CRYPT_PKT_SRTP, VORL_CRYPT_PKT_NULL);
    // SRTP on the main channel is refused with VORL_EUNDEF here, while H.235 is accepted.
    EXPECT_EQ(packetizer_enable_send_crypt(p, TRUE, &srtp), VORL_EUNDEF);
    vorl_crypt_channel_cfg_t main_only = Cfg(VORL_CRYPT_PKT_H235, VORL_CRYPT_PKT_H235, VORL_CRYPT_PKT_NULL);
    ASSERT_EQ(packetizer_enable_send_crypt(p, TRUE, &main_only), VORL_OK);
    EXPECT_NE(p->sec_enc, nullptr);
    EXPECT_EQ(p->sec_dec, nullptr);
    // A second enable while the object exists is a conflict; a disable must come first.
    EXPECT_EQ(packetizer_enable_send_crypt(p, TRUE, &main_only), VORL_ECONFLICT);
    EXPECT_EQ(packetizer_enable_send_crypt(p, FALSE, nullptr), VORL_OK);
    EXPECT_EQ(p->sec_enc, nullptr);
    // With H.235 on the feedback channel too, the send side makes a second object and keeps it in
    // sec_dec.
    vorl_crypt_channel_cfg_t both = Cfg(VORL_CRYPT_PKT_H235, VORL_CRYPT_PKT_H235, VORL_CRYPT_PKT_H235);
    ASSERT_EQ(packetizer_enable_send_crypt(p, TRUE, &both), VORL_OK);
    EXPECT_NE(p->sec_enc, nullptr);
    EXPECT_NE(p->sec_dec, nullptr) << "the feedback object";
    EXPECT_EQ(packetizer_enable_send_crypt(p, FALSE, nullptr), VORL_OK);
    EXPECT_EQ(p->sec_dec, nullptr);
    // A feedback object that cannot be made takes the main one with it.
    vorl_crypt_channel_cfg_t bad_fb = Cfg(VORL_CRYPT_PKT_H235, VORL_CRYPT_PKT_H235, VORL_CRYPT_PKT_DTLS);
    EXPECT_EQ(packetizer_enable_send_crypt(p, TRUE, &bad_fb), VORL_ENOTSUPP);
    EXPECT_EQ(p->sec_enc, nullptr);
    // Enabling with a null configuration is a parameter error.
    EXPECT_EQ(packetizer_enable_send_crypt(p, TRUE, nullptr), VORL_EPARAM);

    // A receive packetizer unprotects media with sec_dec.
    vorl_packetizer_t* r = Make(106, FALSE);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(packetizer_enable_recv_crypt(r, TRUE, &both), VORL_OK);
    EXPECT_NE(r->sec_dec, nullptr);
    EXPECT_NE(r->sec_enc, nullptr);
    // Left enabled: destruction releases both (the leak check of the run would tell).
}

TEST_F(CryptObjects, ReadBackNeedsFullKeyBuffers) {
    vorl_packetizer_t* p = Make(106, TRUE);
    ASSERT_NE(p, nullptr);
    // on starts TRUE so the failing read-back below is seen to clear it.
    BOOL32 on = TRUE;
    vorl_crypt_channel_cfg_t back = ReadBack(VORL_CRYPT_MAX_KEY_LEN);
    // Before any enable, the read-back answers VORL_ENOTINITED and still writes FALSE to the flag.
    EXPECT_EQ(packetizer_get_send_crypt_cfg(p, &on, &back), VORL_ENOTINITED);
    EXPECT_FALSE(on);
    vorl_crypt_channel_cfg_t both = Cfg(VORL_CRYPT_PKT_H235, VORL_CRYPT_PKT_H235, VORL_CRYPT_PKT_H235);
    ASSERT_EQ(packetizer_enable_send_crypt(p, TRUE, &both), VORL_OK);
    for (int channel = 0; channel < 3; ++channel) {
        vorl_crypt_channel_cfg_t small = ReadBack(VORL_CRYPT_MAX_KEY_LEN);
        vorl_crypt_netchannel_cfg_t* channels[] = {&small.crypt_rtp, &small.crypt_rtcp, &small.crypt_rtcp_fb};
        // One channel at a time gets key_len 255, then a null buffer; either fault on any single
        // channel fails the whole call.
        channels[channel]->key_cfg.key_len = 255;
        EXPECT_EQ(packetizer_get_send_crypt_cfg(p, &on, &small), VORL_EPARAM) << channel;
        channels[channel]->key_cfg.key_len = VORL_CRYPT_MAX_KEY_LEN;
        channels[channel]->key_cfg.key = nullptr;
        EXPECT_EQ(packetizer_get_send_crypt_cfg(p, &on, &small), VORL_EPARAM) << channel;
    }
    back = ReadBack(VORL_CRYPT_MAX_KEY_LEN);
    ASSERT_EQ(packetizer_get_send_crypt_cfg(p, &on, &back), VORL_OK);
    EXPECT_TRUE(on);
    // inited comes back set once a configuration has been enabled.
    EXPECT_TRUE(back.inited);
    EXPECT_EQ(back.crypt_rtp.pkt_cfg.pkt_type, VORL_CRYPT_PKT_H235);
    EXPECT_EQ(back.crypt_rtp.key_cfg.key_type, VORL_CRYPT_KEY_STATIC);
    EXPECT_EQ(back.crypt_rtp.key_cfg.key_len, 32);
    // The key is written into the caller's buffer, and key_len changes from the offered capacity
    // to the 32 bytes held.
    EXPECT_EQ(memcmp(back.crypt_rtp.key_cfg.key, key_, 32), 0);
    EXPECT_EQ(back.crypt_rtp.cipher_algo_cfg.algo_type, VORL_CRYPT_ALGORITHM_AES_CBC);
    EXPECT_EQ(back.crypt_rtcp_fb.pkt_cfg.pkt_type, VORL_CRYPT_PKT_H235);
    EXPECT_EQ(back.crypt_rtcp.key_cfg.key_type, VORL_CRYPT_KEY_NULL) << "no RTCP key in this format";
}

TEST_F(CryptObjects, DumpsShowNoKeyBytes) {
    ASSERT_EQ(vorl_log_init(), VORL_OK);
    // Sends log output to the file, HUX and terminal destinations together, so one dump is seen
    // both in captured output and in the log file.
    log_dst_print = VORL_LOG_DST_FILE | VORL_LOG_DST_HUX | VORL_LOG_DST_TERM;
    vorl_packetizer_t* p = Make(106, TRUE);
    ASSERT_NE(p, nullptr);
    vorl_crypt_channel_cfg_t both = Cfg(VORL_CRYPT_PKT_H235, VORL_CRYPT_PKT_H235, VORL_CRYPT_PKT_H235);
    ASSERT_EQ(packetizer_enable_send_crypt(p, TRUE, &both), VORL_OK);
    // Two characters per key byte plus the terminator; this is the printed form of key_, the text
    // the checks must never find.
    char hex[2 * sizeof(key_) + 1];
    print_key_into_buf(hex, sizeof(hex), key_, sizeof(key_));
    testsupport::ConsoleCapture console;
    testsupport::FdCapture out(1);
    packetizer_dump_instance(p);
    ShowRekeyCfg(&both, 9);
    print_key(32, key_);
    std::string printed = console.text() + out.Finish();
    EXPECT_NE(printed.find("rtp rtcp enabled:"), std::string::npos) << printed;
    EXPECT_NE(printed.find("key_len=32"), std::string::npos) << printed;
    EXPECT_NE(printed.find("zavencrypt align on 16 bytes"), std::string::npos) << printed;
    // Eight non-overlapping 8-character windows of four key bytes each, so even part of the key in
    // the output fails the test.
    for (size_t at = 0; at + 8 <= strlen(hex); at += 8)
        EXPECT_EQ(printed.find(std::string(hex + at, 8)), std::string::npos) << "key bytes printed: " << printed;
    std::string log = testsupport::ReadFile(log_file_name);
    EXPECT_NE(log.find("key_len=32"), std::string::npos) << "the dump reached the log file";
    for (size_t at = 0; at + 8 <= strlen(hex); at += 8)
        EXPECT_EQ(log.find(std::string(hex + at, 8)), std::string::npos) << "key bytes logged";
}

}  // namespace
