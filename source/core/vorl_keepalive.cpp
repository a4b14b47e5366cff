// The keepalive packets of the channels and their installation on the adapters.
#include "source/core/vorl_keepalive.h"

#include <arpa/inet.h>
#include <endian.h>
#include <string.h>

#include "source/core/vorl_entry.h"

namespace {

// 0x80 puts version 2 in the top two bits of the first byte.
constexpr u8 kRtpVersion = 0x80;
// The extension bit: 0x80 | 0x10 gives the 0x90 of a data keepalive that carries the endpoint-id
// extension.
constexpr u8 kRtpExtensionBit = 0x10;
// The subtype field takes the low five bits of the first byte: 0x80 | 0x1F gives 0x9F.
constexpr u8 kAppSubtypeEpid = 0x1F;
// RTCP lengths count 32-bit words minus one. The 28-byte report is 7 words, so 6; the 20-byte
// application packet is 5 words, so 4.
constexpr u16 kSrLengthWords = 6;
constexpr u16 kAppLengthWords = 4;
// 12 bytes of extension body: a 2-byte element header, 2 zero bytes and the 8-byte id.
constexpr u16 kExtensionWords = 3;

// A configuration with room for the longest keepalive behind its header.
struct KeepaliveBuffer {
    // Holds the configuration's fixed part plus up to 28 packet bytes, so alive_pkt_data can hold
    // the longest form. alignas makes the cast in cfg() properly aligned.
    alignas(vorl_kpalive_cfg_t) u8 bytes[sizeof(vorl_kpalive_hdr_t) + VORL_KEEPALIVE_MAX_LEN];
    vorl_kpalive_cfg_t* cfg() { return reinterpret_cast<vorl_kpalive_cfg_t*>(bytes); }
};

}  // namespace

u32 build_data_keepalive(u8* out, u8 media_type, u64 rtp_epid) {
    // Value-initialised, so the sequence number, timestamp and SSRC all start at 0.
    data_keepalive_pkt head{};
    head.version = rtp_epid ? static_cast<u8>(kRtpVersion | kRtpExtensionBit) : kRtpVersion;
    // Keeps the type in seven bits with the top bit clear; media type 0x85 becomes 0x05.
    head.type = media_type & 0x7F;
    memcpy(out, &head, sizeof(head));
    if (!rtp_epid) return VORL_DATA_KEEPALIVE_LEN;
    data_keepalive_epid_ext ext{};
    ext.profile = htons(VORL_KEEPALIVE_EXT_PROFILE);
    ext.length = htons(kExtensionWords);
    ext.element_id = VORL_KEEPALIVE_EPID_ELEMENT;
    ext.element_len = VORL_KEEPALIVE_EPID_ELEMENT_LEN;
    // Stored big-endian, as every multi-byte field of the packet is.
    ext.epid = htobe64(rtp_epid);
    memcpy(out + sizeof(head), &ext, sizeof(ext));
    return VORL_DATA_KEEPALIVE_EPID_LEN;
}

u32 build_fb_keepalive(u8* out, u64 rtcp_epid) {
    // A non-zero RTCP id selects the 20-byte application packet; otherwise the 28-byte sender
    // report is built.
    if (rtcp_epid) {
        fb_keepalive_epid_pkt app{};
        app.version = kRtpVersion | kAppSubtypeEpid;
        app.type = VORL_RTCP_APP;
        app.length = htons(kAppLengthWords);
        memcpy(app.name, "epid", sizeof(app.name));
        app.epid = htobe64(rtcp_epid);
        memcpy(out, &app, sizeof(app));
        return VORL_FB_KEEPALIVE_EPID_LEN;
    }
    fb_keepalive_pkt sr{};
    sr.version = kRtpVersion;
    sr.type = VORL_RTCP_SR;
    sr.length = htons(kSrLengthWords);
    memcpy(out, &sr, sizeof(sr));
    return VORL_FB_KEEPALIVE_LEN;
}

s32 enable_keepalive(vorl_nadp_t* adapter, BOOL32 is_data, s32 media_type) {
    // The instance is found through the adapter's log level. A null adapter, or one of no
    // instance, gives VORL_ENOTINITED.
    vorl_entry_t* entry = adapter ? entry_of_level(adapter->log_level) : nullptr;
    if (!entry) return VORL_ENOTINITED;
    KeepaliveBuffer buffer;
    vorl_kpalive_cfg_t* cfg = buffer.cfg();
    cfg->interval = VORL_KEEPALIVE_INTERVAL_MS;
    if (is_data) {
        cfg->data_len = build_data_keepalive(cfg->alive_pkt_data, static_cast<u8>(media_type), entry->rtp_epid);
        cfg->update_func = update_data_keepalive;
    } else {
        cfg->data_len = build_fb_keepalive(cfg->alive_pkt_data, entry->rtcp_epid);
        cfg->update_func = update_fb_keepalive;
    }
    return nadp_set_keepalive(adapter, cfg);
}

s32 disable_keepalive(vorl_nadp_t* adapter) {
    KeepaliveBuffer buffer;
    vorl_kpalive_cfg_t* cfg = buffer.cfg();
    // An interval of 0 with no packet and no refresh function is what removes the keepalive.
    cfg->interval = 0;
    cfg->data_len = 0;
    cfg->update_func = nullptr;
    return nadp_set_keepalive(adapter, cfg);
}

s32 update_data_keepalive(u8* data, u32 len) {
    if (!data || len < VORL_DATA_KEEPALIVE_LEN) return VORL_EPARAM;
    u16 number;
    // Accessed through memcpy because the packed field may be unaligned.
    memcpy(&number, data + offsetof(data_keepalive_pkt, number), sizeof(number));
    // Incremented in host order and stored back big-endian; 65535 wraps to 0.
    number = htons(static_cast<u16>(ntohs(number) + 1));
    memcpy(data + offsetof(data_keepalive_pkt, number), &number, sizeof(number));
    return VORL_OK;
}

s32 update_fb_keepalive(u8*, u32) { return VORL_OK; }
