// Without the cipher library in the process, encryption fails cleanly.
#include "source/packetizer/security/vorl_sec.h"
#include "tests/source/packetizer/security/sec_test_util.h"

namespace {

class NoCipher : public sectest::PacketFixture {};

// The object is still created, but protect, unprotect and the AES wrap itself all return EUNDEF.
TEST_F(NoCipher, ProtectAndUnprotectFailWithoutZavAES) {
    u8 key[16] = {1};
    vorl_crypt_cfg_t cfg = sectest::H235Cfg(key, 16);
    vorl_sec_t* sec = sec_create_instance(&cfg);
    ASSERT_NE(sec, nullptr);
    std::vector<u8> clear = sectest::RtpPacket(1, 2, 0, false, 0, std::vector<u8>(40, 7));
    vorl_pkt_t* p = Packet(clear);
    EXPECT_EQ(sec_protect(sec, p), VORL_EUNDEF);
    // The failed protect leaves the packet's length unchanged.
    EXPECT_EQ(View(p).size(), clear.size());
    EXPECT_EQ(sec_unprotect(sec, p), VORL_EUNDEF);
    u8 out[16];
    EXPECT_EQ(ZavAESCwrap(reinterpret_cast<char*>(key), 16, 2, 0, nullptr, key, 16, out), VORL_EUNDEF);
    EXPECT_EQ(sec_destroy_instance(sec), VORL_OK);
}

}  // namespace
