/*
 * webrtc_rtp_ins.h - the real-time packetizer ("webrtc_rtp"): the packetizer of the payload
 * types the real-time engine carries (video 106, 108; audio 0, 98, 100, 120, 127). It does
 * not packetize: each packetizer owns one webrtc_rtp_ins, which takes the video or voice
 * channel of its instance from the engine holder (one reference while its stack exists),
 * configures the channel's RTP/RTCP module and becomes the channel's transport. Every RTP
 * and RTCP packet the channel makes comes back through SendPacket/SendRTCPPacket on its way
 * to the network adapters (add-ons, FEC, encryption, hook 7); every received packet enters
 * the channel through webrtc_rtp_recv (decryption, hook 3, FEC, the raw-packet callback,
 * source and payload-type changes).
 *
 * Locks: the slots run under the packetizer's lock held by the dispatchers; the transport
 * calls of the channel take no packetizer lock. They run under the channel's lock, so the
 * object detaches itself from its channel (ClearTransport) before it goes: after that no
 * channel can call into it.
 */
#ifndef SOURCE_PACKETIZER_RTPV2_WEBRTC_RTP_INS_H
#define SOURCE_PACKETIZER_RTPV2_WEBRTC_RTP_INS_H

#include "source/alfec/rtp_alfec.h"
#include "source/common/vorl_core_services.h"
#include "source/common/vorl_list.h"
#include "source/common/vorl_webrtc.h"
#include "source/packetizer/vorl_packetizer.h"
#include "webrtc/vorl_engine/include/vorl_voice_interfaces.h"

namespace webrtc {
class RtpHeaderParser;
class RtpRtcp;
class VorlChannelBase;
}  // namespace webrtc

/* Payload types of the template and the ones it handles specially. */
#define WEBRTC_RTP_NO_PT 255
#define WEBRTC_RTP_RED_PT 127
#define WEBRTC_RTP_CN_PT 100
#define WEBRTC_RTP_FEC_PT 124
#define WEBRTC_RTP_PKT_SIZE 1500
/* Header-extension elements (two-byte form, profile 0x1000) read or written here. */
#define WEBRTC_RTP_EXT_RTX 100
#define WEBRTC_RTP_EXT_RTCP 101
/* Packet source of everything the packetizer makes. */
#define WEBRTC_RTP_PKT_SOURCE PKT_FROM_VORL_MEDIA


typedef struct webrtc_send_rtp_params {
    u32 Ptype;    /* 255: none */
    u32 NPtype;   /* comfort noise */
    u32 Redtype;  /* RED */
    u32 ssrc;     /* 0: not chosen */
    u32 rtx_ssrc; /* 0: not chosen */
    u32 rtx_ptype;
    BOOL32 rtx_enabled;
    BOOL32 enabled; /* send side started */
    u16 lastsn;
    u64 next_update_send_fec_ms;
} webrtc_send_rtp_params;

typedef struct webrtc_recv_rtp_params {
    u32 Ptype;
    u32 NPtype;
    u32 Redtype;
    u32 ssrc; /* the remote source; 0: none yet */
    u32 rtx_ssrc;
    u32 rtx_ptype;
    BOOL32 enabled; /* receive side started */
    u16 lastsn;
    u32 lastts;
    u64 lastus; /* receive time of the last accepted packet */
    u32 timeout_cnt;
    u32 lastpt;
    u32 average_ts_per_frame;
    u32 auto_pacms_ts_span;
    u64 auto_pacms_check_us;
} webrtc_recv_rtp_params;

typedef struct vorl_bwe_info {
    BOOL32 enabled;
    union {
        struct {
            u32 max_bps;
            u32 min_bps;
            u32 start_bps;
            void* ctx;
            void (*cb)(void* ext, vorl_pkt_bwe_change_info_t* info);
        } send;
        struct {
            u32 tmp;
        } recv;
    } u;
} vorl_bwe_info;

/* The engine channel of the object's kind, with the reference taken by its lookup. */
struct webrtc_rtp_channel {
    webrtc::VorlChannelBase* base = nullptr;
    webrtc::test::UdpTransportData* data = nullptr;
    webrtc::VorlVic* video = nullptr;
    webrtc::VorlVoc* voice = nullptr;
    explicit operator bool() const { return base != nullptr; }
};

class webrtc_rtp_ins : public webrtc::UdpTransport {
public:
    explicit webrtc_rtp_ins(vorl_packetizer_t* owner);
    ~webrtc_rtp_ins() override;
    webrtc_rtp_ins(const webrtc_rtp_ins&) = delete;
    webrtc_rtp_ins& operator=(const webrtc_rtp_ins&) = delete;

    /* ---- the channel's transport ----
     * The object owns no socket: the sockets are the instance's network channels. The
     * operations on sockets it does not have succeed without doing anything and write
     * no output; the queries answer from the instance's channels. */
    int SendPacket(int channel, const void* data, int len) override;
    int SendRTCPPacket(int channel, const void* data, int len) override;
    int SendRTCPPacket(int channel, const void* data, int len, uint32_t flags) override;
    int32_t InitializeSendSockets(const char*, uint16_t, uint16_t) override { return 0; }
    /* Keeps the channel's receiving interface (the other arguments are not used); -1 for
     * null. */
    int32_t InitializeReceiveSockets(webrtc::test::UdpTransportData* callback, uint16_t rtp_port, const char* ip,
                                     const char* multicast_ip, uint16_t rtcp_port) override;
    int32_t InitializeSourcePorts(uint16_t, uint16_t) override { return 0; }
    int32_t SourcePorts(uint16_t&, uint16_t&) const override { return 0; }
    /* The local IPv4 or IPv6 address of the receive data channel (its text into `ip`,
     * its port) and the port of the receive feedback channel; -1 when either has none
     * with a port. `multicast_ip` is not touched. */
    int32_t ReceiveSocketInformation(char* ip, uint16_t& rtp_port, uint16_t& rtcp_port,
                                     char* multicast_ip) const override;
    int32_t SendSocketInformation(char*, uint16_t&, uint16_t&) const override { return 0; }
    int32_t RemoteSocketInformation(char*, uint16_t&, uint16_t&) const override { return 0; }
    int32_t SetQoS(bool, int32_t, uint32_t, int32_t, bool) override { return 0; }
    int32_t QoS(bool&, int32_t&, int32_t&) const override { return 0; }
    int32_t SetToS(int32_t, bool) override { return 0; }
    int32_t ToS(int32_t&, bool&) const override { return 0; }
    int32_t SetPCP(int32_t) override { return 0; }
    int32_t PCP(int32_t&) const override { return 0; }
    int32_t EnableIpV6() override { return 0; }
    bool IpV6Enabled() const override { return true; }
    int32_t SetFilterIP(const char*) override { return 0; }
    int32_t FilterIP(char*) const override { return 0; }
    int32_t SetFilterPorts(uint16_t, uint16_t) override { return 0; }
    int32_t FilterPorts(uint16_t&, uint16_t&) const override { return 0; }
    int32_t StartReceiving(uint32_t) override { return 0; }
    int32_t StopReceiving() override { return 0; }
    bool Receiving() const override { return true; }
    /* TRUE when the instance's send (receive) data channel has a transport. */
    bool SendSocketsInitialized() const override;
    bool SourcePortsInitialized() const override { return SendSocketsInitialized(); }
    bool ReceiveSocketsInitialized() const override;
    int32_t SendRaw(const int8_t*, uint32_t, int32_t, uint16_t, const char*) override { return 0; }
    /* The address or port is not used: every packet goes to the instance's remotes. len
     * on success (also when a hook dropped the packet), a negative code otherwise. */
    int32_t SendRTPPacketTo(const int8_t* data, uint32_t len, const webrtc::SocketAddress&) override {
        return SendRTPPacketTo(data, len, uint16_t{0});
    }
    int32_t SendRTCPPacketTo(const int8_t* data, uint32_t len, const webrtc::SocketAddress&) override {
        return SendRTCPPacketTo(data, len, uint16_t{0});
    }
    int32_t SendRTPPacketTo(const int8_t* data, uint32_t len, uint16_t port) override;
    int32_t SendRTCPPacketTo(const int8_t* data, uint32_t len, uint16_t port) override {
        return SendRTCPPacketTo(data, len, port, 0u);
    }
    int32_t SetSendIP(const char*) override { return 0; }
    int32_t SetSendPorts(uint16_t, uint16_t) override { return 0; }
    int32_t LastError() const override { return 0; }
    int32_t IPAddressCached(const webrtc::SocketAddress&, char*, uint32_t&, uint16_t&) override { return 0; }
    int32_t SendRTCPPacketTo(const int8_t* data, uint32_t len, uint16_t port, uint32_t flags) override;

    /* ---- the stack ---- */
    s32 CreateRtpStack();
    s32 DestroyRtpStack();
    /* Disables the channel and resets the receive side until the holder reports it
     * destroyed: VORL_OK, VORL_EBUSY while it is not yet, another code on failure. */
    s32 DestroyRtpStackSync();
    /* The steps of DestroyRtpStackSync whether or not this object has a stack. */
    s32 ReleaseChannelSync();
    /* TRUE when the handle has a receive channel of this object's kind although this object
     * holds no stack: one an object it replaced left behind, which the media stage may
     * still hold. */
    bool HasLeftOverChannel() const;
    webrtc::RtpRtcp* GetRtpStack() const { return RtpStack; }

    /* The channel of h of this object's kind (reference taken) and its release. */
    webrtc_rtp_channel get_channel() const;
    void put_channel(const webrtc_rtp_channel& channel) const;
    /* Detaches this object from the channel of h of its kind when that still names it. */
    void detach_channel(bool is_audio);

    /* ---- the common send step and its helpers ---- */
    s32 send_packet(const u8* data, s32 len, u32 flags);
    s32 add_ext_rtcp(vorl_pkt_t* packet);
    s32 get_send_receivers(u32* number, vorl_send_receiver_t* table);
    s32 fec_enable_encode();
    s32 fec_enable_decode();

    s32 handle() const;
    vorl_entry_t* entry() const;
    const log_level_t* log_level() const { return base ? base->log_level : nullptr; }

    vorl_packetizer_t* base;
    webrtc::RtpHeaderParser* HeaderParser;
    BOOL32 IsAudio;
    vorl_list_t pending_list;
    vorl_pkt_t** send_history;
    s32 history_size;
    char cname[256];
    webrtc::test::UdpTransportData* RecvCallback;
    webrtc_send_rtp_params SendParam;
    webrtc_recv_rtp_params RecvParam;
    vorl_bwe_info bwe_send_cfg;
    vorl_bwe_info bwe_recv_cfg;
    webrtc::RtpRtcp* RtpStack;
    rtp_alfec_encoder* fec_encoder;
    rtp_alfec_decoder* fec_decoder;
    /* The channel whose transport this object is, while the stack holds its reference. */
    webrtc::VorlChannelBase* attached;
};

/* ---- the template ---- */
s32 webrtc_rtp_init(void);
vorl_packetizer_impl_t* webrtc_rtp_template(void);
/* TRUE when pt is in the template's video (audio) set. */
BOOL32 webrtc_rtp_supports_video(u32 pt);
BOOL32 webrtc_rtp_supports_audio(u32 pt);

s32 webrtc_rtp_create_instance(vorl_packetizer_t* p, const vorl_packetizer_cfg_t* cfg);
s32 webrtc_rtp_destroy_instance(vorl_packetizer_t* p);
/* Destroys an object that is no longer the packetizer's (after a switch). */
void webrtc_rtp_dispose(webrtc_rtp_ins* ins);
s32 webrtc_rtp_start_send(vorl_packetizer_t* p);
s32 webrtc_rtp_stop_send(vorl_packetizer_t* p);
s32 webrtc_rtp_reset_send(vorl_packetizer_t* p);
s32 webrtc_rtp_start_recv(vorl_packetizer_t* p);
s32 webrtc_rtp_stop_recv(vorl_packetizer_t* p);
s32 webrtc_rtp_reset_recv(vorl_packetizer_t* p);
s32 webrtc_rtp_set_send_ptype(vorl_packetizer_t* p, u32 media_type, u32 noise_type);
s32 webrtc_rtp_get_send_ptype(vorl_packetizer_t* p, u32* media_type, u32* noise_type);
s32 webrtc_rtp_set_recv_ptype(vorl_packetizer_t* p, u32 media_type, u32 noise_type);
s32 webrtc_rtp_get_recv_ptype(vorl_packetizer_t* p, u32* media_type, u32* noise_type);

/* ---- sending ---- */
s32 webrtc_rtp_app_send(vorl_packetizer_t* p, vorl_pkt_t* packet, u32 flag);
s32 webrtc_rtp_process_send_timers(vorl_packetizer_t* p, u64 now_ms);

/* ---- receiving ---- */
s32 webrtc_rtp_recv(vorl_packetizer_t* p, vorl_pkt_t* packet, u32 flag);

/* ---- settings and status ---- */
s32 webrtc_rtp_set_sourceid(vorl_packetizer_t* p, char* id, s32 len);
s32 webrtc_rtp_get_sourceid(vorl_packetizer_t* p, char* buf, s32* len);
s32 webrtc_rtp_set_remote_sourceid(vorl_packetizer_t* p, char* id, s32 len);
s32 webrtc_rtp_get_remote_sourceid(vorl_packetizer_t* p, char* buf, s32* len);
s32 webrtc_rtp_set_rtx(vorl_packetizer_t* p, vorl_pkt_rtx_cfg_t* cfg);
s32 webrtc_rtp_get_rtx(vorl_packetizer_t* p, vorl_pkt_rtx_cfg_t* cfg);
s32 webrtc_rtp_enable_rtx(vorl_packetizer_t* p, BOOL32 enable);
s32 webrtc_rtp_set_csum_status(vorl_packetizer_t* p, BOOL32 status);
s32 webrtc_rtp_set_rtcp_status(vorl_packetizer_t* p, s32 status);
s32 webrtc_rtp_request_keyframe(vorl_packetizer_t* p);
s32 webrtc_rtp_set_keyframe_request_cb(vorl_packetizer_t* p);
s32 webrtc_rtp_set_avsync_id(vorl_packetizer_t* p, void* id, s32 len);
s32 webrtc_rtp_get_remote_avsync_id(vorl_packetizer_t* p, char* id, s32* len);
s32 webrtc_rtp_enable_send_bwe(vorl_packetizer_t* p, vorl_pkt_bwe_cfg_t* cfg);
s32 webrtc_rtp_set_send_bwe_bitrate(vorl_packetizer_t* p, u32 current_bps);
s32 webrtc_rtp_get_send_bwe_status(vorl_packetizer_t* p, u32* number, vorl_bwe_receiver_t* table);
s32 webrtc_rtp_enable_recv_bwe(vorl_packetizer_t* p, vorl_pkt_bwe_cfg_t* cfg);
s32 webrtc_rtp_set_send_fec(vorl_packetizer_t* p, vorl_alfec_param_t* param);
s32 webrtc_rtp_enable_send_fec(vorl_packetizer_t* p, BOOL32 enable);
s32 webrtc_rtp_enable_recv_fec(vorl_packetizer_t* p, BOOL32 enable);
s32 webrtc_rtp_get_send_fec_state(vorl_packetizer_t* p, vorl_send_fec_status_t* state);
s32 webrtc_rtp_get_recv_fec_state(vorl_packetizer_t* p, vorl_recv_fec_status_t* state);
s32 webrtc_rtp_get_send_receivers(vorl_packetizer_t* p, u32* number, vorl_send_receiver_t* table);
s32 webrtc_rtp_get_recv_network_status(vorl_packetizer_t* p, vorl_network_status_t* status);
/* The RTCP loss fraction (1/256) as a percentage; at least 1 for any loss. */
u32 webrtc_rtp_loss_percent(u8 fraction_lost);
void webrtc_rtp_dump_instance(vorl_packetizer_t* p);

/* Send-side bandwidth estimation on a channel (engine limits and status, the video
 * channel's bitrate callback): 0 or -1. And its record in bwe_send_cfg. */
s32 webrtc_rtp_apply_send_bwe(webrtc_rtp_ins* ins, const webrtc_rtp_channel& channel, BOOL32 enable, u32 max_bps,
                              u32 min_bps, u32 start_bps);
void webrtc_rtp_store_send_bwe(webrtc_rtp_ins* ins, BOOL32 enable, u32 max_bps, u32 min_bps, u32 start_bps);

/* The object of a packetizer of this template, or null. */
static inline webrtc_rtp_ins* webrtc_rtp_of(vorl_packetizer_t* p) {
    return p ? static_cast<webrtc_rtp_ins*>(p->priv) : nullptr;
}

#endif /* SOURCE_PACKETIZER_RTPV2_WEBRTC_RTP_INS_H */
