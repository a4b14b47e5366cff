// The security object and its registries, and H.235-style AES payload encryption
// checked against OpenSSL's AES-CBC as the independent peer.
#include <openssl/evp.h>

#include <random>

#include "source/packetizer/security/vorl_sec.h"
#include "tests/source/packetizer/security/sec_test_util.h"

namespace {

using sectest::H235Cfg;
using sectest::RtpPacket;

// Byte i is first + 7 * i, wrapping at 256; Bytes(3, 1) gives {1, 8, 15}.
std::vector<u8> Bytes(size_t n, u8 first = 0) {
    std::vector<u8> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<u8>(first + i * 7);
    return v;
}

const EVP_CIPHER* CbcOf(size_t key_len) {
    // Any key length other than 16 or 24 is mapped to AES-256.
    return key_len == 16 ? EVP_aes_128_cbc() : key_len == 24 ? EVP_aes_192_cbc() : EVP_aes_256_cbc();
}

// OpenSSL AES-CBC without padding over whole blocks; `encrypt` or decrypt.
std::vector<u8> OpensslCbc(bool encrypt, const std::vector<u8>& key, const u8 iv[16], const std::vector<u8>& in) {
    // Padding is turned off, so the input must be a whole number of 16-byte blocks or the final
    // step fails. The output gets 16 spare bytes and is then trimmed to what was produced.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::vector<u8> out(in.size() + 16);
    int n = 0, tail = 0;
    EXPECT_EQ(EVP_CipherInit_ex(ctx, CbcOf(key.size()), nullptr, key.data(), iv, encrypt ? 1 : 0), 1);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EXPECT_EQ(EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())), 1);
    EXPECT_EQ(EVP_CipherFinal_ex(ctx, out.data() + n, &tail), 1);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

// The IV of a packet: header bytes 2..7 three times, cut to 16.
void IvOf(const std::vector<u8>& packet, u8 iv[16]) {
    // Bytes 2..7 are the sequence number and timestamp, so two packets that differ only in
    // sequence number get different IVs.
    for (int i = 0; i < 16; ++i) iv[i] = packet[2 + i % 6];
}

size_t HeaderLen(const std::vector<u8>& p) {
    // The header is 12 bytes plus 4 per CSRC, plus 4 more and 4 per extension word when X is set.
    // One CSRC and a one-word extension give 16, then 16 + 4 + 4 = 24.
    size_t h = 12 + 4 * (p[0] & 0x0F);
    if (p[0] & 0x10) h += 4 + 4 * ((p[h + 2] << 8) | p[h + 3]);
    return h;
}

class SecObject : public sectest::PacketFixture {
protected:
    // The security object is destroyed before the base class frees the packets and the pool.
    void TearDown() override {
        if (sec_) {
            EXPECT_EQ(sec_destroy_instance(sec_), VORL_OK);
        }
        sectest::PacketFixture::TearDown();
    }
    // key_ holds the key because the configuration points into it. Any earlier object is replaced.
    vorl_sec_t* Make(std::vector<u8> key, u8 cipher = VORL_CRYPT_ALGORITHM_AES_CBC) {
        key_ = key;
        vorl_crypt_cfg_t cfg = H235Cfg(key_.data(), static_cast<u16>(key_.size()), cipher);
        if (sec_) sec_destroy_instance(sec_);
        sec_ = sec_create_instance(&cfg);
        return sec_;
    }
    std::vector<u8> key_;
    vorl_sec_t* sec_ = nullptr;
};

TEST_F(SecObject, ConfigurationsThatMakeAnObjectOrNot) {
    // The buffer is 257 bytes so that the 257-byte case still reads from inside it.
    u8 key[257] = {1, 2, 3};
    struct Case {
        const char* name;
        u8 pkt_type;
        u16 key_len;
        u8 cipher;
        u8 auth;
        bool made;
    };
    const Case cases[] = {
        {"h235 aes-cbc", VORL_CRYPT_PKT_H235, 16, VORL_CRYPT_ALGORITHM_AES_CBC, 0, true},
        {"key of 256 bytes", VORL_CRYPT_PKT_H235, 256, VORL_CRYPT_ALGORITHM_AES_CBC, 0, true},
        {"key of 257 bytes", VORL_CRYPT_PKT_H235, 257, VORL_CRYPT_ALGORITHM_AES_CBC, 0, false},
        {"no packet format", VORL_CRYPT_PKT_NULL, 16, VORL_CRYPT_ALGORITHM_AES_CBC, 0, false},
        {"srtp has no format", VORL_CRYPT_PKT_SRTP, 16, VORL_CRYPT_ALGORITHM_AES_CBC, 0, false},
        {"dtls has no format", VORL_CRYPT_PKT_DTLS, 16, VORL_CRYPT_ALGORITHM_AES_CBC, 0, false},
        // Counter mode and authentication are not built: refused, never run as CBC alone.
        {"aes-cm refused", VORL_CRYPT_PKT_H235, 16, VORL_CRYPT_ALGORITHM_AES_CM, 0, false},
        {"authentication refused", VORL_CRYPT_PKT_H235, 16, VORL_CRYPT_ALGORITHM_AES_CBC,
         VORL_CRYPT_ALGORITHM_HMAC_SHA1, false},
        {"gcm refused", VORL_CRYPT_PKT_H235, 16, VORL_CRYPT_ALGORITHM_AES_GCM, 0, false},
    };
    for (const Case& c : cases) {
        vorl_crypt_cfg_t cfg = H235Cfg(key, c.key_len, c.cipher, c.auth);
        cfg.crypt_rtp.pkt_cfg.pkt_type = c.pkt_type;
        vorl_sec_t* sec = sec_create_instance(&cfg);
        EXPECT_EQ(sec != nullptr, c.made) << c.name;
        if (sec) {
            EXPECT_EQ(sec_destroy_instance(sec), VORL_OK);
        }
    }
    // A null configuration makes nothing, and destroying null gives EPARAM.
    EXPECT_EQ(sec_create_instance(nullptr), nullptr);
    EXPECT_EQ(sec_destroy_instance(nullptr), VORL_EPARAM);
}

TEST_F(SecObject, ObjectWithoutKeyOrFormat) {
    vorl_crypt_cfg_t cfg = H235Cfg(nullptr, 0);
    cfg.crypt_rtp.key_cfg.key_type = VORL_CRYPT_KEY_NULL;
    // A key type of NULL still makes an object, but without an RTP key, so protect fails with
    // EPARAM.
    vorl_sec_t* sec = sec_create_instance(&cfg);
    ASSERT_NE(sec, nullptr);
    EXPECT_EQ(sec->sec_key_rtp, nullptr);
    vorl_pkt_t* p = Packet(RtpPacket(1, 2, 0, false, 0, Bytes(20)));
    EXPECT_EQ(sec_protect(sec, p), VORL_EPARAM);
    EXPECT_EQ(sec_destroy_instance(sec), VORL_OK);
    // An object without a format leaves packets alone.
    vorl_sec_t empty{};
    std::vector<u8> before = View(p);
    EXPECT_EQ(sec_protect(&empty, p), VORL_OK);
    EXPECT_EQ(sec_unprotect(&empty, p), VORL_OK);
    EXPECT_EQ(View(p), before);
}

TEST_F(SecObject, ReferencedPartIsNotDestroyed) {
    u8 key[16] = {};
    vorl_crypt_key_cfg_t cfg{VORL_CRYPT_KEY_STATIC, 16, key, 1, {}};
    vorl_sec_key_t* k = sec_key_create_instance(&cfg);
    ASSERT_NE(k, nullptr);
    // A reference count of 1 makes destroy refuse with EBUSY; back at 0, destroy succeeds.
    vorl_atomic_set(&k->instance.ref, 1);
    EXPECT_EQ(sec_key_destroy_instance(k), VORL_EBUSY);
    vorl_atomic_set(&k->instance.ref, 0);
    EXPECT_EQ(sec_key_destroy_instance(k), VORL_OK);
}

TEST_F(SecObject, KeyReadsRespectTheCallersBuffer) {
    u8 key[32];
    for (int i = 0; i < 32; ++i) key[i] = static_cast<u8>(i);
    vorl_crypt_key_cfg_t cfg{VORL_CRYPT_KEY_STATIC, 32, key, 1, {}};
    vorl_sec_key_t* k = sec_key_create_instance(&cfg);
    ASSERT_NE(k, nullptr);
    u8 out[64] = {};
    u16 len = 31;
    // 31 bytes is too small for the 32-byte key: the call returns ESMALLBUF and writes nothing.
    EXPECT_EQ(sec_key_get_key(k, out, &len), VORL_ESMALLBUF);
    EXPECT_EQ(out[0], 0);
    len = 32;
    EXPECT_EQ(sec_key_get_key(k, out, &len), VORL_OK);
    EXPECT_EQ(len, 32);
    EXPECT_EQ(memcmp(out, key, 32), 0);
    vorl_crypt_key_cfg_t back{};
    u8 small[16];
    back.key = small;
    back.key_len = sizeof(small);
    // get_cfg checks the caller's key buffer the same way before copying.
    EXPECT_EQ(sec_key_get_cfg(k, &back), VORL_ESMALLBUF);
    back.key = out;
    back.key_len = sizeof(out);
    EXPECT_EQ(sec_key_get_cfg(k, &back), VORL_OK);
    EXPECT_EQ(back.key_len, 32);
    EXPECT_EQ(back.key_type, VORL_CRYPT_KEY_STATIC);
    u8 too_long[257] = {};
    // A 257-byte key is refused, which matches the 256-byte limit at creation.
    EXPECT_EQ(sec_key_set_key(k, too_long, 257), VORL_EPARAM);
    EXPECT_EQ(sec_key_destroy_instance(k), VORL_OK);
}

TEST_F(SecObject, PrintKeyIntoBufStaysInsideTheBuffer) {
    const u8 key[5] = {0xDE, 0xAD, 0xBE, 0xEF, 0x01};
    struct Case {
        u32 buf_len;
        u32 key_len;
        u32 count;
        const char* text;
    };
    // buf_len counts the terminator, and only whole bytes of two hex digits are written. A buffer
    // of 9 holds "deadbeef" and its NUL, 3 holds "de", and 1 holds only the NUL. An empty key
    // writes nothing, not even the NUL.
    const Case cases[] = {
        {9, 4, 8, "deadbeef"},  {9, 5, 10, "deadbeef"}, {64, 5, 10, "deadbeef01"},
        {3, 5, 4, "de"},        {1, 5, 2, ""},          {64, 0, 0, "x"},
    };
    for (const Case& c : cases) {
        char buf[80];
        memset(buf, 'x', sizeof(buf));
        buf[sizeof(buf) - 1] = '\0';
        EXPECT_EQ(print_key_into_buf(buf, c.buf_len, key, c.key_len), c.count) << c.buf_len << "/" << c.key_len;
        if (c.key_len == 0) {
            EXPECT_EQ(buf[0], 'x') << "nothing written for an empty key";
            continue;
        }
        EXPECT_STREQ(buf, c.text) << c.buf_len << "/" << c.key_len;
        // The byte at buf_len is still 'x', which shows nothing was written past the buffer.
        EXPECT_EQ(buf[c.buf_len], 'x') << "written past the buffer: " << c.buf_len << "/" << c.key_len;
    }
    EXPECT_EQ(print_key_into_buf(nullptr, 9, key, 4), 0u);
}

TEST_F(SecObject, PayloadLengthsPaddingAndRoundTrip) {
    ASSERT_NE(Make(Bytes(16, 1)), nullptr);
    struct Case {
        size_t payload;
        int grow;
        bool padded;
    };
    // The payload is padded up to the next multiple of 16: 17 becomes 32 (growing by 15) and 31
    // becomes 32 (growing by 1), with the P bit 0x20 set. Exact multiples grow by 0 and leave P
    // clear.
    const Case cases[] = {{16, 0, false}, {17, 15, true}, {1, 15, true}, {32, 0, false}, {31, 1, true}};
    for (const Case& c : cases) {
        std::vector<u8> clear = RtpPacket(100, 9000, 1, true, 1, Bytes(c.payload, 3));
        vorl_pkt_t* p = Packet(clear);
        ASSERT_EQ(sec_protect(sec_, p), VORL_OK) << c.payload;
        EXPECT_EQ(p->pkt.len, static_cast<s32>(clear.size()) + c.grow) << c.payload;
        EXPECT_EQ((p->pkt.d[0] & 0x20) != 0, c.padded) << c.payload;
        // The comparison starts at byte 1 because byte 0 may have gained the P bit.
        EXPECT_EQ(memcmp(p->pkt.d + 1, clear.data() + 1, HeaderLen(clear) - 1), 0) << "header in the clear";
        ASSERT_EQ(sec_unprotect(sec_, p), VORL_OK) << c.payload;
        EXPECT_EQ(View(p), clear) << c.payload;
    }
}

TEST_F(SecObject, HeaderOnlyRtcpAndIvChanges) {
    ASSERT_NE(Make(Bytes(16, 9)), nullptr);
    std::vector<u8> header_only = RtpPacket(5, 6, 2, true, 2, {});
    vorl_pkt_t* p = Packet(header_only);
    EXPECT_EQ(sec_protect(sec_, p), VORL_OK);
    // A header-only packet has no payload to encrypt and comes back unchanged.
    EXPECT_EQ(View(p), header_only);
    EXPECT_EQ(sec_unprotect(sec_, p), VORL_OK);
    EXPECT_EQ(View(p), header_only);
    std::vector<u8> rtcp = {0x81, 201, 0, 7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                            17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
    vorl_pkt_t* r = Packet(rtcp);
    EXPECT_EQ(sec_protect_rtcp(sec_, r), VORL_OK);
    EXPECT_EQ(sec_unprotect_rtcp(sec_, r), VORL_OK);
    EXPECT_EQ(View(r), rtcp);
    vorl_pkt_t* a = Packet(RtpPacket(1, 100, 0, false, 0, Bytes(32)));
    vorl_pkt_t* b = Packet(RtpPacket(2, 100, 0, false, 0, Bytes(32)));
    ASSERT_EQ(sec_protect(sec_, a), VORL_OK);
    ASSERT_EQ(sec_protect(sec_, b), VORL_OK);
    // The IV includes the sequence number, so equal payloads at sequence numbers 1 and 2 encrypt
    // differently.
    EXPECT_NE(memcmp(a->pkt.d + 12, b->pkt.d + 12, 32), 0);
}

TEST_F(SecObject, KeySizesAndPacketLimits) {
    struct Case {
        size_t key_len;
        size_t payload;
        s32 protect;
    };
    // A 20-byte key is accepted at creation but fails at protect. The size limit keeps a full
    // block in reserve: 1484 + 16 = 1500 passes, while 1485 + 16 = 1501 is refused, even though
    // 1473 bytes would only need 15 bytes of padding.
    const Case cases[] = {
        {16, 100, VORL_OK}, {24, 100, VORL_OK}, {32, 100, VORL_OK},  {20, 100, VORL_EUNDEF},
        {16, 1472, VORL_OK},     // 1484 bytes: room for a block of padding
        {16, 1473, VORL_EUNDEF}, // 1485 + 16 > 1500
    };
    for (const Case& c : cases) {
        ASSERT_NE(Make(Bytes(c.key_len, 5)), nullptr) << c.key_len;
        std::vector<u8> clear = RtpPacket(7, 8, 0, false, 0, Bytes(c.payload));
        vorl_pkt_t* p = Packet(clear);
        EXPECT_EQ(sec_protect(sec_, p), c.protect) << c.key_len << "/" << c.payload;
        if (c.protect != VORL_OK) {
            EXPECT_EQ(View(p), clear) << "a refused packet is left as it was";
            continue;
        }
        u8 iv[16];
        IvOf(clear, iv);
        // The expected ciphertext is the payload after the 12-byte header, padded with zeros
        // ending in the pad count, encrypted by OpenSSL with the packet's IV.
        std::vector<u8> padded(clear.begin() + 12, clear.end());
        size_t pad = padded.size() % 16 ? 16 - padded.size() % 16 : 0;
        for (size_t i = 0; i < pad; ++i) padded.push_back(i + 1 == pad ? static_cast<u8>(pad) : 0);
        EXPECT_EQ(std::vector<u8>(p->pkt.d + 12, p->pkt.d + p->pkt.len), OpensslCbc(true, key_, iv, padded))
            << "AES-" << c.key_len * 8;
    }
}

TEST_F(SecObject, DecryptionRefusesMalformedPackets) {
    ASSERT_NE(Make(Bytes(16, 2)), nullptr);
    // A valid ciphertext of 17 bytes to damage: 32 bytes of payload, last byte the pad.
    std::vector<u8> clear = RtpPacket(3, 4, 0, false, 0, Bytes(17));
    vorl_pkt_t* good = Packet(clear);
    ASSERT_EQ(sec_protect(sec_, good), VORL_OK);
    std::vector<u8> cipher = View(good);
    u8 iv[16];
    IvOf(cipher, iv);
    // Encrypts a chosen last block so that the pad count decrypts to `pad`.
    auto with_pad = [&](u8 pad) {
        std::vector<u8> plain(32, 0);
        plain[31] = pad;
        std::vector<u8> c = OpensslCbc(true, key_, iv, plain);
        std::vector<u8> pkt;
        pkt.reserve(12 + c.size());
        pkt.assign(cipher.begin(), cipher.begin() + 12);
        pkt.insert(pkt.end(), c.begin(), c.end());
        return pkt;
    };
    struct Case {
        const char* name;
        std::vector<u8> bytes;
    };
    std::vector<u8> short_header = RtpPacket(3, 4, 15, false, 0, {});
    // A CSRC count of 15 claims 12 + 60 = 72 bytes of header, but the packet is cut to 40.
    short_header.resize(40);  // says 72 bytes of header
    std::vector<u8> long_ext = RtpPacket(3, 4, 0, true, 1, Bytes(8));
    // Byte 15 is the low byte of the extension's word count, so it claims 200 words.
    long_ext[15] = 200;  // extension past the end
    const Case cases[] = {
        {"csrcs past the packet", short_header},
        {"extension past the packet", long_ext},
        {"pad count 0", with_pad(0)},
        {"pad count 17", with_pad(17)},
        {"pad count past the payload", RtpPacket(3, 4, 0, false, 0, {0, 0, 5})},
        {"whole block of padding", with_pad(16)},
        {"shorter than a header", std::vector<u8>(cipher.begin(), cipher.begin() + 8)},
    };
    for (const Case& c : cases) {
        std::vector<u8> bytes = c.bytes;
        // Every case whose name contains "pad" gets the P bit, so its last decrypted byte is read
        // as a pad count.
        if (std::string(c.name).find("pad") != std::string::npos) bytes[0] |= 0x20;
        vorl_pkt_t* p = Packet(bytes);
        s32 ret = sec_unprotect(sec_, p);
        if (std::string(c.name) == "whole block of padding") {
            // A last block of nothing but padding is sound: the payload is empty.
            EXPECT_EQ(ret, VORL_OK);
            EXPECT_EQ(p->pkt.len, 12 + 16);
            continue;
        }
        EXPECT_EQ(ret, VORL_EUNDEF) << c.name;
    }
    // Six of the seven cases are refused, and each refusal adds one to the drop counter.
    EXPECT_EQ(sec_->unprotect_drops, 6u) << "each refused packet is counted";
    // Over 1500 bytes: the view claims more than the packet can hold.
    vorl_pkt_t* big = Packet(cipher);
    big->pkt.len = 1501;
    EXPECT_EQ(sec_unprotect(sec_, big), VORL_EUNDEF);
    // The view starts 10 bytes into the data, so 1495 bytes reach 1505 bytes past data[0].
    big->pkt.d = big->data + 10;
    big->pkt.len = 1495;  // within 1500, past the buffer
    EXPECT_EQ(sec_unprotect(sec_, big), VORL_EUNDEF);
}

TEST_F(SecObject, TrailingBytesOfAPartialBlockStayAsReceived) {
    ASSERT_NE(Make(Bytes(16, 4)), nullptr);
    std::vector<u8> clear = RtpPacket(9, 9, 0, false, 0, Bytes(32));
    vorl_pkt_t* p = Packet(clear);
    ASSERT_EQ(sec_protect(sec_, p), VORL_OK);
    std::vector<u8> received = View(p);
    // Three extra bytes after the whole blocks do not form a block; they come back exactly as
    // received.
    received.insert(received.end(), {0xA1, 0xA2, 0xA3});  // not a whole block
    vorl_pkt_t* q = Packet(received);
    ASSERT_EQ(sec_unprotect(sec_, q), VORL_OK);
    std::vector<u8> out = View(q);
    ASSERT_EQ(out.size(), clear.size() + 3);
    EXPECT_EQ(std::vector<u8>(out.begin(), out.begin() + static_cast<long>(clear.size())), clear);
    EXPECT_EQ(std::vector<u8>(out.end() - 3, out.end()), (std::vector<u8>{0xA1, 0xA2, 0xA3}));
}

// Random packets with CSRCs, extensions and 0..1400 payload bytes: what we encrypt
// OpenSSL decrypts, what OpenSSL encrypts we decrypt.
TEST_F(SecObject, OpensslIsThePeerBothWays) {
    // A fixed seed makes every run draw the same packets.
    std::mt19937 rng(34);
    for (size_t key_len : {16u, 24u, 32u}) {
        std::vector<u8> key(key_len);
        for (u8& b : key) b = static_cast<u8>(rng());
        ASSERT_NE(Make(key), nullptr);
        for (int round = 0; round < 60; ++round) {
            std::vector<u8> payload(rng() % 1401);
            for (u8& b : payload) b = static_cast<u8>(rng());
            bool ext = rng() % 2;
            // Each packet gets 0 to 3 CSRCs, and an extension of 0 to 4 words when ext is set.
            std::vector<u8> clear = RtpPacket(static_cast<u16>(rng()), static_cast<u32>(rng()), static_cast<int>(rng() % 4),
                                              ext, ext ? static_cast<int>(rng() % 5) : 0, payload);
            size_t h = HeaderLen(clear);
            u8 iv[16];
            IvOf(clear, iv);
            // A 20-byte payload needs 12 bytes of padding: 11 zeros and then the count 12.
            size_t pad = payload.size() % 16 ? 16 - payload.size() % 16 : 0;
            std::vector<u8> padded = payload;
            for (size_t i = 0; i < pad; ++i) padded.push_back(i + 1 == pad ? static_cast<u8>(pad) : 0);

            vorl_pkt_t* p = Packet(clear);
            ASSERT_EQ(sec_protect(sec_, p), VORL_OK);
            std::vector<u8> ours = View(p);
            ASSERT_EQ(ours.size(), clear.size() + pad);
            std::vector<u8> ct(ours.begin() + static_cast<long>(h), ours.end());
            EXPECT_EQ(OpensslCbc(false, key, iv, ct), padded) << "round " << round;

            std::vector<u8> theirs(clear.begin(), clear.begin() + static_cast<long>(h));
            // The P bit is set only when padding was added, as protect does.
            if (pad) theirs[0] |= 0x20;
            std::vector<u8> enc = OpensslCbc(true, key, iv, padded);
            theirs.insert(theirs.end(), enc.begin(), enc.end());
            vorl_pkt_t* q = Packet(theirs);
            ASSERT_EQ(sec_unprotect(sec_, q), VORL_OK);
            EXPECT_EQ(View(q), clear) << "round " << round;
            // Both packets are freed each round and removed from the fixture's list, so they do
            // not pile up in the pool across 180 rounds and TearDown does not free them twice.
            for (vorl_pkt_t* done : {p, q}) {
                vorl_free_pkt(done);
                packets_.erase(std::find(packets_.begin(), packets_.end(), done));
            }
        }
    }
}

// The dynamic provider hands the application's key for an id, once per id while a
// rekey interval is set.
TEST_F(SecObject, DynamicKeyFindsTheApplicationsKey) {
    struct App {
        int calls = 0;
        // This counts its calls, fills key_len bytes of the key with 0x5A and returns 0.
        static u16 Find(void* ctx, u8* key, u16* key_len, u8*, u16) {
            static_cast<App*>(ctx)->calls++;
            memset(key, 0x5A, *key_len);
            return 0;
        }
    } app;
    vorl_crypt_key_cfg_t cfg{};
    cfg.key_type = VORL_CRYPT_KEY_DYNAMIC;
    cfg.key_len = 16;
    cfg.rekey_cfg.rekey_mode = VORL_REKEY_MODE_BY_ID;
    cfg.rekey_cfg.ctx = &app;
    cfg.rekey_cfg.find_key = App::Find;
    // Ids are 4 bytes long, and the rekey interval is 10.
    cfg.rekey_cfg.cfg.by_id.id_len = 4;
    cfg.rekey_cfg.cfg.by_id.intv = 10;
    vorl_sec_key_t* k = sec_key_create_instance(&cfg);
    ASSERT_NE(k, nullptr);
    vorl_pkt_t* p = Packet(Bytes(20));
    u8 key[16];
    u16 key_len = 16;
    u8 id[4] = {1, 2, 3, 4};
    EXPECT_EQ(sec_key_rekey_find(k, p, key, &key_len, id, 4), VORL_OK);
    EXPECT_EQ(key[0], 0x5A);
    // Asking for the same id again inside the interval gives ERATELIMIT without calling the
    // application. An id of 3 bytes gives ECONFLICT. The application is therefore called only
    // once.
    EXPECT_EQ(sec_key_rekey_find(k, p, key, &key_len, id, 4), VORL_ERATELIMIT);
    EXPECT_EQ(sec_key_rekey_find(k, p, key, &key_len, id, 3), VORL_ECONFLICT);
    EXPECT_EQ(app.calls, 1);
    cfg.rekey_cfg.rekey_mode = VORL_REKEY_MODE_BY_SN;
    // The by-sequence-number rekey mode is refused at creation.
    EXPECT_EQ(sec_key_create_instance(&cfg), nullptr);
    EXPECT_EQ(sec_key_destroy_instance(k), VORL_OK);
}

}  // namespace
