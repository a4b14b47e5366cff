// "ZAVENC_WRAPPER": AES-CBC of the RTP payload through ZavAES, the IV taken from the
// header's sequence number and timestamp, the payload padded to whole blocks (RTP
// padding, P bit).
#include <string.h>

#include "source/common/vorl_log.h"
#include "source/packetizer/security/vorl_sec.h"

namespace {

constexpr s32 kMaxPacket = VORL_PKT_MAX_DATA;
constexpr s32 kBlock = 16;
constexpr u8 kModeCbc = 2;
constexpr u8 kEncrypt = 0;
constexpr u8 kDecrypt = 1;
constexpr u8 kPaddingBit = 0x20;

// Header bytes 2..7 three times, cut to 16.
void make_iv(const u8* header, char iv[kBlock]) {
    // Bytes 2..3 are the RTP sequence number and bytes 4..7 the timestamp, so each packet gets its
    // own IV as long as those differ. For example, i = 13 reads header[2 + 1] = header[3]. The
    // header must hold at least 8 bytes, so callers run this only after sec_rtp_header_len has
    // accepted 12 or more.
    for (int i = 0; i < kBlock; ++i) iv[i] = static_cast<char>(header[2 + i % 6]);
}

// Reports how much space is available at the packet's data pointer, as vorl_pkt_room gives it. It
// is checked before anything grows the packet.
s32 room_of(const vorl_pkt_t* packet) { return vorl_pkt_room(packet, &packet->pkt); }

// The buffer's full size goes in as the capacity. On return, *len holds the length of the key
// actually copied.
s32 fetch_key(vorl_sec_key_t* key, u8 bytes[VORL_CRYPT_MAX_KEY_LEN], u16* len) {
    *len = VORL_CRYPT_MAX_KEY_LEN;
    return sec_key_get_key(key, bytes, len);
}

s32 zav_create_instance(vorl_sec_algo_t* algo) {
    // prepare_algo set algo_type from the caller's configuration before this runs. Returning
    // VORL_ENOTSUPP makes the registry drop the new instance and try the next implementation.
    if (!algo) return VORL_EPARAM;
    // Counter mode is not built: accepting it would run CBC under its name.
    return algo->algo_type == VORL_CRYPT_ALGORITHM_AES_CBC ? VORL_OK : VORL_ENOTSUPP;
}

s32 zav_destroy_instance(vorl_sec_algo_t*) { return VORL_OK; }

s32 zav_encrypt(vorl_sec_algo_t* algo, vorl_sec_key_t* key, vorl_pkt_t* packet) {
    if (!algo || !key || !packet) return VORL_EPARAM;
    u8 key_bytes[VORL_CRYPT_MAX_KEY_LEN];
    u16 key_len;
    s32 ret = fetch_key(key, key_bytes, &key_len);
    if (ret != VORL_OK) return ret;
    s32 len = packet->pkt.len;
    // One extra alignment unit beyond the packet is required up front, because CBC padding adds 1
    // to 15 bytes and the exact amount is known only once the header length is parsed.
    if (!packet->pkt.d || len < 0 || len + algo->alignment > kMaxPacket || len + algo->alignment > room_of(packet))
        return VORL_EUNDEF;
    s32 header_len = sec_rtp_header_len(packet->pkt.d, len);
    if (header_len < 0) return VORL_EUNDEF;
    // The packet is copied because aes_encrypt writes its result back into packet->pkt.d. With
    // separate buffers it copies the header across and encrypts from its own padded copy of the
    // payload.
    u8 work[kMaxPacket + kBlock];
    memcpy(work, packet->pkt.d, static_cast<size_t>(len));
    // out_len goes in as the output capacity and comes back as the new length. For example, a
    // 12-byte header with a 21-byte payload comes out as 12 + 32 bytes.
    s32 out_len = len + algo->alignment;
    ret = aes_encrypt(key_bytes, key_len, header_len, work, packet->pkt.d, len, &out_len);
    // The local key copy is wiped whether or not encryption succeeded.
    memset(key_bytes, 0, sizeof(key_bytes));
    if (ret < 0) {
        VORL_LOG_ERROR(nullptr, key->cfg.handle, "encryp rtp packet failed with %d\n", static_cast<int>(ret));
        return VORL_EUNDEF;
    }
    packet->pkt.len = out_len;
    return VORL_OK;
}

s32 zav_decrypt(vorl_sec_algo_t* algo, vorl_sec_key_t* key, vorl_pkt_t* packet) {
    if (!algo || !key || !packet) return VORL_EPARAM;
    u8 key_bytes[VORL_CRYPT_MAX_KEY_LEN];
    u16 key_len;
    s32 ret = fetch_key(key, key_bytes, &key_len);
    if (ret != VORL_OK) return ret;
    s32 len = packet->pkt.len;
    s32 room = room_of(packet);
    if (!packet->pkt.d || len < 0 || len > kMaxPacket || len > room) {
        VORL_LOG_ERROR(nullptr, key->cfg.handle, "decrypt memory size %d < packet size %d\n", static_cast<int>(room),
                       static_cast<int>(len));
        return VORL_EUNDEF;
    }
    u8* d = packet->pkt.d;
    s32 header_len = sec_rtp_header_len(d, len);
    if (header_len < 0) return VORL_EUNDEF;
    s32 payload = len - header_len;
    // A packet with a header only is left untouched and still counts as decrypted.
    if (payload == 0) return VORL_OK;
    // Whole blocks only; bytes after the last one stay as received.
    s32 blocks = payload / kBlock * kBlock;
    // For a 40-byte payload, blocks = 32: bytes 0..31 are decrypted in place, and bytes 32..39
    // keep their received values.
    if (blocks > 0) {
        u8 work[kMaxPacket];
        // The ciphertext is copied out so that ZavAESCwrap can write the plaintext over its
        // original location. The IV is rebuilt from header bytes 2..7, which encryption does not
        // alter.
        memcpy(work, d + header_len, static_cast<size_t>(blocks));
        char iv[kBlock];
        make_iv(d, iv);
        ret = ZavAESCwrap(reinterpret_cast<char*>(key_bytes), key_len, kModeCbc, kDecrypt, iv, work, blocks,
                          d + header_len);
    } else if (key_len != 16 && key_len != 24 && key_len != 32) {
        ret = VORL_EUNDEF;
    } else {
        ret = VORL_OK;
    }
    memset(key_bytes, 0, sizeof(key_bytes));
    if (ret < 0) return VORL_EUNDEF;
    // The padding count is the last decrypted byte. It must be 1..16 and no longer than the
    // payload, or the packet is refused. For example, a count of 11 on a 44-byte packet leaves 33
    // bytes with the P bit cleared.
    if (d[0] & kPaddingBit) {
        s32 pad = d[len - 1];
        if (pad < 1 || pad > kBlock || pad > payload) {
            VORL_LOG_WARNING(nullptr, key->cfg.handle, "decrypt for rtp callback failedout data len = %d\n",
                             static_cast<int>(len - pad));
            return VORL_EUNDEF;
        }
        d[0] = static_cast<u8>(d[0] & ~kPaddingBit);
        len -= pad;
    }
    packet->pkt.len = len;
    return VORL_OK;
}

void zav_dump_cfg(vorl_sec_algo_t*, const char* prefix) {
    vorl_print("%szavencrypt align on 16 bytes\n", prefix ? prefix : "");
}

vorl_sec_algo_t g_zavencrypt = {{"ZAVENC_WRAPPER", 0, {nullptr, nullptr}, {1}},
                                nullptr,
                                VORL_CRYPT_ALGORITHM_AES_CBC,
                                kBlock,
                                0,
                                0,
                                {zav_create_instance, zav_destroy_instance, zav_encrypt, zav_decrypt, zav_dump_cfg},
                                nullptr};

}  // namespace

// The length is the fixed 12 bytes plus 4 per CSRC, counted by the low four bits of byte 0. With
// the X bit (0x10) set, a 4-byte extension header follows, whose bytes 2..3 give its length in
// 32-bit words. For example, byte 0 = 0x92 (two CSRCs, X set) with an extension length of 1 gives
// 12 + 8 + 4 + 4 = 28. The result is -1 for fewer than 12 bytes or a header longer than the
// packet.
s32 sec_rtp_header_len(const u8* d, s32 len) {
    if (!d || len < 12) return -1;
    s32 header_len = 12 + 4 * (d[0] & 0x0F);
    if (d[0] & 0x10) {
        // The extension length field is read only after checking that its 4 bytes lie inside the
        // packet.
        if (header_len + 4 > len) return -1;
        header_len += 4 + 4 * ((d[header_len + 2] << 8) | d[header_len + 3]);
    }
    return header_len <= len ? header_len : -1;
}

s32 aes_encrypt(const u8* key, s32 key_len, s32 header_len, const u8* input, u8* output, s32 input_len,
                s32* output_len) {
    if (!key || !input || !output || !output_len || header_len < 0 || input_len < 0) return VORL_EPARAM;
    // *output_len is the capacity of output on entry and the produced length on success.
    if (*output_len < input_len) {
        VORL_LOG_ERROR(nullptr, -1, "encrypt memory size %d < packet size %d\n", static_cast<int>(*output_len),
                       static_cast<int>(input_len));
        return VORL_EUNDEF;
    }
    s32 payload = input_len - header_len;
    // With no payload, the packet is copied unchanged and the P bit stays clear.
    if (payload <= 0) {
        if (output != input) memmove(output, input, static_cast<size_t>(input_len));
        *output_len = input_len;
        return VORL_OK;
    }
    // Pads up to the next multiple of 16: a payload of 21 gives pad 11, and a payload of 32 gives
    // 0. The padding is zeros followed by the count byte, which is the byte zav_decrypt reads
    // back.
    s32 pad = payload % kBlock ? kBlock - payload % kBlock : 0;
    if (*output_len < input_len + pad || input_len + pad > kMaxPacket + kBlock) {
        VORL_LOG_ERROR(nullptr, -1, "memory not enough %d < %d + %d\n", static_cast<int>(*output_len),
                       static_cast<int>(input_len), static_cast<int>(pad));
        return VORL_EUNDEF;
    }
    u8 plain[kMaxPacket + kBlock];
    memcpy(plain, input + header_len, static_cast<size_t>(payload));
    if (pad) {
        memset(plain + payload, 0, static_cast<size_t>(pad - 1));
        plain[payload + pad - 1] = static_cast<u8>(pad);
    }
    char iv[kBlock];
    make_iv(input, iv);
    // Only the header is copied across in the clear; ZavAESCwrap writes the encrypted payload
    // after it.
    if (output != input) memmove(output, input, static_cast<size_t>(header_len));
    s32 ret = ZavAESCwrap(reinterpret_cast<char*>(const_cast<u8*>(key)), key_len, kModeCbc, kEncrypt, iv, plain,
                          payload + pad, output + header_len);
    if (ret < 0) return ret;
    // The P bit is set only when padding was added, so an aligned payload leaves the header flag
    // as it was.
    if (pad) output[0] = static_cast<u8>(output[0] | kPaddingBit);
    *output_len = input_len + pad;
    return VORL_OK;
}

s32 sec_algo_zavencrypt_init(void) {
    // The lock is created only once, so a repeated start-up reuses it. register_part treats an
    // implementation that is already registered as success.
    if (!g_zavencrypt.rwlock) g_zavencrypt.rwlock = SDL_CreateRwlock();
    if (!g_zavencrypt.rwlock) return VORL_EUNDEF;
    s32 ret = sec_algo_register_impl(&g_zavencrypt);
    if (ret != VORL_OK) {
        SDL_DestroyRwlock(g_zavencrypt.rwlock);
        g_zavencrypt.rwlock = nullptr;
    }
    return ret;
}
