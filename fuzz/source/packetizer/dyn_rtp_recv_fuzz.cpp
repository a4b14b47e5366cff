// Arbitrary RTP and RTCP through the dynamic packetizer's receive path and on into the
// legacy-stack packetizer it moves to: held RTCP, payload type 124, the raw callback on a
// decrypted copy (first byte bit 0 turns decryption on; bit 1 makes it a send
// packetizer). Never a crash, a leak or a read outside a packet.
#include "fuzz/source/packetizer/legacy_fuzz_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace legacyfuzz;
    static Setup setup;
    static u8 key[16] = {0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x5b, 0x5c, 0x5d, 0x5e, 0x5f, 0x60};
    if (size < 1) return 0;
    vorl_packetizer_t* p = setup.Make(VORL_DYNAMIC_MEDIA, (data[0] & 2) ? TRUE : FALSE);
    if (data[0] & 1) {
        vorl_crypt_channel_cfg_t crypt{};
        crypt.crypt_rtp.pkt_cfg.pkt_type = VORL_CRYPT_PKT_H235;
        crypt.crypt_rtp.key_cfg = {VORL_CRYPT_KEY_STATIC, 16, key, 1, {}};
        crypt.crypt_rtp.cipher_algo_cfg.algo_type = VORL_CRYPT_ALGORITHM_AES_CBC;
        crypt.crypt_rtcp.pkt_cfg.pkt_type = VORL_CRYPT_PKT_NULL;
        crypt.crypt_rtcp_fb.pkt_cfg.pkt_type = VORL_CRYPT_PKT_NULL;
        packetizer_enable_recv_crypt(p, TRUE, &crypt);
    }
    packetizer_start_recv(p);
    Feed(p, data + 1, size - 1);
    packetizer_destroy_instance(p);
    return 0;
}
