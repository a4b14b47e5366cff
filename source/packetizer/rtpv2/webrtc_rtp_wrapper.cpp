// The real-time packetizer: its template, the private object, the RTP stack (the engine
// channel and its module), start, stop and reset, and the payload types with the move to
// another implementation.
#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include <new>

#include "source/common/vorl_core_services.h"
#include "source/common/vorl_log.h"
#include "source/common/vorl_media_types.h"
#include "source/os/vorl_os.h"
#include "source/os/vorl_rwlock_guard.h"
#include "source/os/vorl_util.h"
#include "source/packetizer/rtpv2/webrtc_rtp_ins.h"
#include "source/packetizer/vorl_rtp_params.h"
#include "webrtc/modules/rtp_rtcp/include/rtp_header_parser.h"
#include "webrtc/modules/rtp_rtcp/include/rtp_rtcp.h"
#include "webrtc/vorl_engine/vorl_vic.h"
#include "webrtc/vorl_engine/vorl_voc.h"
#include "webrtc/vorl_engine/vorl_vie.h"
#include "webrtc/vorl_engine/vorl_voe.h"
#include "source/transport/vorl_netchannel.h"

namespace {

// Implements the webrtc-backed RTP packetizer template, in which a webrtc_rtp_ins object hangs off
// each packetizer's priv pointer and the template's create, start, stop, reset and payload-type
// ops drive it. Starting the send side builds the RTP stack: it creates an engine channel for the
// handle, registers payload types, attaches the object as the channel's transport, then sets SSRC,
// RTX, SSRC filter, CNAME, bandwidth estimation and RTCP status on the channel's module. The
// receive side only marks itself enabled. The stack keeps one channel reference in attached until
// DestroyRtpStack clears the transport and returns it. A send payload-type change that leaves the
// template's video or audio set hands the packetizer to another implementation, and two
// process-wide sets filled by webrtc_rtp_init decide which types the template takes.
u32 g_video_types[8];
u32 g_audio_types[8];

}  // namespace

// Both queries read only what webrtc_rtp_init added to the sets; create and the ptype setters go
// through them or template_set.
BOOL32 webrtc_rtp_supports_video(u32 pt) { return vorl_pt_set_has(g_video_types, pt); }
BOOL32 webrtc_rtp_supports_audio(u32 pt) { return vorl_pt_set_has(g_audio_types, pt); }

// ---- the object ----

webrtc_rtp_ins::webrtc_rtp_ins(vorl_packetizer_t* owner)
    : base(owner), HeaderParser(webrtc::RtpHeaderParser::Create(-1)), IsAudio(FALSE), send_history(nullptr),
      history_size(0), RecvCallback(nullptr), SendParam{}, RecvParam{}, bwe_send_cfg{}, bwe_recv_cfg{},
      RtpStack(nullptr), fec_encoder(nullptr), fec_decoder(nullptr), attached(nullptr) {
    // cname starts all zero, so CreateRtpStack skips SetCNAME until a name has been written into
    // it.
    vorl_list_init(&pending_list);
    memset(cname, 0, sizeof(cname));
}

// Only the FEC coders are released here; the stack reference, header parser and send history are
// freed by webrtc_rtp_dispose before it deletes the object. The decoder is reset, and stopped if
// it was started, before deletion.
webrtc_rtp_ins::~webrtc_rtp_ins() {
    // The encoder resets itself and, once started, gives its share of the send pool back.
    delete fec_encoder;
    if (fec_decoder) {
        fec_decoder->reset();
        if (fec_decoder->is_started()) fec_decoder->stop();
        delete fec_decoder;
    }
}

// The handle is the packetizer's channel id, or -1 without a packetizer; get_channel,
// detach_channel and CreateRtpStack treat a negative handle as no channel.
s32 webrtc_rtp_ins::handle() const { return base ? base->configs.channel_id : -1; }

vorl_entry_t* webrtc_rtp_ins::entry() const {
    const vorl_core_services_t* core = vorl_core_services();
    // The owning entry is looked up by the packetizer's log_level pointer; null when the core
    // services, the packetizer or its log level are missing.
    return core && base && base->log_level ? core->entry_of_level(base->log_level) : nullptr;
}

// Takes a reference on the handle's voice or video engine channel as IsAudio says, and points base
// and data at the same channel. The result is empty for a negative handle or a failed lookup, and
// each non-empty result is given back with put_channel.
webrtc_rtp_channel webrtc_rtp_ins::get_channel() const {
    webrtc_rtp_channel c;
    s32 h = handle();
    if (h < 0) return c;
    if (IsAudio) {
        c.voice = vorl_get_audio_channel(h);
        c.base = c.voice;
        c.data = c.voice;
    } else {
        c.video = vorl_get_video_channel(h);
        c.base = c.video;
        c.data = c.video;
    }
    return c;
}

// The reference goes back by the kind the channel was taken as: a set voice pointer means audio,
// otherwise video. An empty channel is ignored.
void webrtc_rtp_ins::put_channel(const webrtc_rtp_channel& c) const {
    if (!c) return;
    if (c.voice)
        vorl_put_audio_channel(handle());
    else
        vorl_put_video_channel(handle());
}

// The kind comes from the argument, not from IsAudio. The method takes its own reference, clears
// this object as the channel's transport, logs only when that succeeds, and returns the reference;
// attached is left as it is.
void webrtc_rtp_ins::detach_channel(bool is_audio) {
    s32 h = handle();
    if (h < 0) return;
    webrtc::VorlChannelBase* channel = nullptr;
    if (is_audio)
        channel = vorl_get_audio_channel(h);
    else
        channel = vorl_get_video_channel(h);
    if (!channel) return;
    if (channel->ClearTransport(this) == 0) {
        if (is_audio)
            VORL_LOG_INFO(log_level(), h, "clear webrtc audio channel transport: h=%d\n", h);
        else
            VORL_LOG_INFO(log_level(), h, "clear webrtc video channel transport: h=%d\n", h);
    }
    if (is_audio)
        vorl_put_audio_channel(h);
    else
        vorl_put_video_channel(h);
}

// Only stores the callback that received data is handed to; ports and addresses are ignored.
// CreateRtpStack passes the channel's data side here.
int32_t webrtc_rtp_ins::InitializeReceiveSockets(webrtc::test::UdpTransportData* callback, uint16_t, const char*,
                                                 const char*, uint16_t) {
    if (!callback) return -1;
    RecvCallback = callback;
    return 0;
}

namespace {

// The instance's network channel `id`, or null without an instance.
const vorl_netchannel_t* netchannel_of(vorl_entry_t* e, s32 id) {
    const vorl_core_services_t* core = vorl_core_services();
    return e && core ? core->entry_netchannel(e, id) : nullptr;
}

// True only when the entry has a network channel of that id with a transport set.
bool has_transport(vorl_entry_t* e, s32 id) {
    const vorl_netchannel_t* channel = netchannel_of(e, id);
    return channel && channel->transport;
}

// The port of a channel's local IPv4 or IPv6 address; -1 for none, port 0 or another kind.
s32 local_port(const vorl_netchannel_t* channel) {
    if (!channel) return -1;
    const vorl_netaddr_t* local = &channel->net_cfg.local;
    if (local->type != VORL_IPV4_ADDR && local->type != VORL_IPV6_ADDR) return -1;
    const s32 port = get_netaddr_port(local);
    return port > 0 ? port : -1;
}

}  // namespace

// Readiness is answered from the entry's network channels, not from sockets owned by this object.
bool webrtc_rtp_ins::SendSocketsInitialized() const { return has_transport(entry(), SEND_DATA_CHANNEL); }

bool webrtc_rtp_ins::ReceiveSocketsInitialized() const { return has_transport(entry(), RECV_DATA_CHANNEL); }

// The RTP port and, when ip is given, the text of the receive data channel's local address come
// from that channel. The RTCP port comes from the receive feedback channel. It returns -1 when
// either channel has no usable port, and in the feedback case rtp_port and ip are already written.
int32_t webrtc_rtp_ins::ReceiveSocketInformation(char* ip, uint16_t& rtp_port, uint16_t& rtcp_port, char*) const {
    vorl_entry_t* e = entry();
    const vorl_netchannel_t* data = netchannel_of(e, RECV_DATA_CHANNEL);
    const s32 port = local_port(data);
    if (port < 0) return -1;
    rtp_port = static_cast<uint16_t>(port);
    if (ip) {
        const vorl_netaddr_t* local = &data->net_cfg.local;
        char text[INET6_ADDRSTRLEN] = {};
        if (local->type == VORL_IPV4_ADDR)
            inet_ntop(AF_INET, &local->addr.v4addr.sin_addr, text, sizeof(text));
        else
            inet_ntop(AF_INET6, &local->addr.v6addr.sin6_addr, text, sizeof(text));
        // snprintf bounds the copy to kIpTextSize, so the caller's buffer must hold that many
        // bytes; a longer address text is cut off.
        snprintf(ip, kIpTextSize, "%s", text);
    }
    const s32 fb_port = local_port(netchannel_of(e, RECV_FB_CHANNEL));
    if (fb_port < 0) return -1;
    rtcp_port = static_cast<uint16_t>(fb_port);
    return 0;
}

// ---- the stack ----

s32 webrtc_rtp_ins::DestroyRtpStack() {
    // With no stack it returns at once, so start_send and the reset paths can call it before any
    // stack exists.
    if (!RtpStack) return 0;
    // The module pointer is dropped first, then the transport is cleared and the reference that
    // CreateRtpStack kept for the stack is returned.
    RtpStack = nullptr;
    // The reference still keeps the channel: let go of it as its transport first.
    if (attached) attached->ClearTransport(this);
    attached = nullptr;
    // The reference is returned by the current IsAudio.
    IsAudio ? vorl_put_audio_channel(handle()) : vorl_put_video_channel(handle());
    return 0;
}

namespace {

// The engine's bitrate notice carries its fields in another order than the packetizer's.
void bitrate_changed(void* ext, webrtc::VorlBweInfo* info) {
    // webrtc_rtp_apply_send_bwe registers this on video channels with the packetizer as ext; a
    // null notice is dropped.
    if (!info) return;
    vorl_pkt_bwe_change_info_t change{};
    change.setted = info->setted;
    change.target_bitrate = info->target_bitrate;
    change.ssrc = info->ssrc;
    change.now = info->now;
    packetizer_bitrate_change_cb(ext, &change);
}

// Applies the voice payload types of one side; VORL_OK or the first failing code.
s32 register_voice_types(webrtc_rtp_ins* ins, webrtc::VorlVoc* voice, s32 h,
                         BOOL32 send) {
    const log_level_t* lvl = ins->log_level();
    // On send the main type is registered, then RED and CN, and each extra is stored in SendParam
    // only after its registration succeeds. On receive the order is the main type, the second
    // type, FEC with RED on the voice channel, then CN.
    if (send) {
        s32 ret = webrtc_set_audio_ptype(h, ins->SendParam.Ptype, 1);
        if (ret != VORL_OK) {
            VORL_LOG_ERROR(lvl, h, "[h=%d] set rtp send ptype %d failed with %d\n", h, (int)ins->SendParam.Ptype, (int)ret);
            return ret;
        }
        const u32 extra[] = {WEBRTC_RTP_RED_PT, WEBRTC_RTP_CN_PT};
        // store pairs with extra by index: the RED type goes to Redtype and the CN type to NPtype.
        u32* store[] = {&ins->SendParam.Redtype, &ins->SendParam.NPtype};
        for (int i = 0; i < 2; ++i) {
            ret = webrtc_set_audio_ptype(h, extra[i], 1);
            if (ret != VORL_OK) {
                VORL_LOG_ERROR(lvl, h, "[h=%d] set rtp send red ptype %d failed with %d\n", h, (int)extra[i], (int)ret);
                return ret;
            }
            *store[i] = extra[i];
        }
        return VORL_OK;
    }
    webrtc_recv_rtp_params& r = ins->RecvParam;
    s32 ret = webrtc_set_audio_ptype(h, r.Ptype, 0);
    if (ret != VORL_OK) {
        VORL_LOG_ERROR(lvl, h, "[h=%d] set rtp recv ptype %d failed with %d\n", h, (int)r.Ptype, (int)ret);
        return ret;
    }
    // A RED stream also brings its primary codec 120; any other stream may turn to RED.
    u32 second = r.Ptype == WEBRTC_RTP_RED_PT ? 120u : (u32)WEBRTC_RTP_RED_PT;
    ret = webrtc_set_audio_ptype(h, second, 0);
    if (ret != VORL_OK) {
        if (r.Ptype == WEBRTC_RTP_RED_PT)
            VORL_LOG_ERROR(lvl, h, "[h=%d] set rtp recv ptype %d failed with %d\n", h, (int)second, (int)ret);
        else
            VORL_LOG_ERROR(lvl, h, "[h=%d] set rtp recv red ptype %d failed with %d\n", h, (int)second, (int)ret);
        return ret;
    }
    // FEC with the RED type is switched on for every receive voice stream, whatever its main type.
    if (voice->SetFECStatus(true, WEBRTC_RTP_RED_PT) != 0) {
        VORL_LOG_ERROR(lvl, h, "[h=%d] enable red ptype %d failed with %d\n", h, WEBRTC_RTP_RED_PT, -1);
        return -1;
    }
    r.Redtype = WEBRTC_RTP_RED_PT;
    // A CN main type is already registered above, so it is not registered twice, but NPtype is
    // still set.
    if (r.Ptype != WEBRTC_RTP_CN_PT) {
        ret = webrtc_set_audio_ptype(h, WEBRTC_RTP_CN_PT, 0);
        if (ret != VORL_OK) {
            VORL_LOG_ERROR(lvl, h, "[h=%d]set rtp recv red ptype %d failed with %d\n", h, WEBRTC_RTP_CN_PT, (int)ret);
            return ret;
        }
    }
    r.NPtype = WEBRTC_RTP_CN_PT;
    return VORL_OK;
}

// An even SSRC: the sync group's for a voice stream that shares the group's timing,
// otherwise a random one. 0 when the group's hash is 0.
u32 choose_ssrc(webrtc_rtp_ins* ins) {
    const vorl_packetizer_configs_t& c = ins->base->configs;
    if (ins->IsAudio && c.sync_type == VORL_SYNC_TYPE_SSRCTS) {
        char group[VORL_SYNC_GROUP_ID_LEN + 1];
        // The group id is not taken to be terminated: a copy of its fixed length gets a terminator
        // before hashing.
        memcpy(group, c.sync_group_id, VORL_SYNC_GROUP_ID_LEN);
        group[VORL_SYNC_GROUP_ID_LEN] = '\0';
        // Clearing the low bit leaves room for the RTX SSRC, which CreateRtpStack makes as ssrc |
        // 1. For example, hash 0x1235 gives 0x1234 and RTX 0x1235, while a hash of 0 or 1 yields
        // 0.
        return vorl_bkdr_hash(group) & ~1u;
    }
    u32 ssrc = 0;
    while (ssrc == 0) ssrc = static_cast<u32>(vorl_rand()) & ~1u;
    return ssrc;
}

// Bandwidth estimation as the packetizer's configs ask, on both kinds of packetizer.
s32 apply_bwe(webrtc_rtp_ins* ins) {
    // The send branch applies bandwidth estimation to the live channel only when the enabled state
    // changes, then stores the config, then sets the codec rate. The receive branch only toggles
    // the engine's BWE status on a change.
    vorl_packetizer_t* p = ins->base;
    const vorl_pkt_bwe_cfg_t& bwe = p->configs.bwe;
    const log_level_t* lvl = ins->log_level();
    s32 h = ins->handle();
    BOOL32 enable = bwe.enable != 0;
    if (p->configs.send) {
        bool store = true;
        if (enable != ins->bwe_send_cfg.enabled && h >= 0) {
            webrtc_rtp_channel c = ins->get_channel();
            if (!c) {
                // When no channel can be taken, the stored config keeps its old state, so the next
                // call still sees a change and tries again.
                store = false;
            } else {
                s32 ret = webrtc_rtp_apply_send_bwe(ins, c, enable, bwe.cfg.sender.max_bps, bwe.cfg.sender.min_bps,
                                                    bwe.cfg.sender.start_bps);
                ins->put_channel(c);
                if (ret != 0) {
                    VORL_LOG_ERROR(lvl, h, "[h=%d] enable send bwe failed with %d\n", h, -1);
                    return -1;
                }
            }
        }
        if (store) webrtc_rtp_store_send_bwe(ins, enable, bwe.cfg.sender.max_bps, bwe.cfg.sender.min_bps,
                                             bwe.cfg.sender.start_bps);
        // A negative handle still stores the config first and only then fails.
        if (h < 0) {
            VORL_LOG_ERROR(lvl, h, "[h=%d] set codec bwe failed with %d\n", h, -2);
            return -1;
        }
        // The encoder's rate means something to the channel only while BWE runs: a video
        // channel refuses it otherwise, which would fail every start without BWE.
        webrtc_rtp_channel c = ins->bwe_send_cfg.enabled ? ins->get_channel() : webrtc_rtp_channel{};
        if (c) {
            s32 ret = ins->IsAudio ? vorl_audio_engine()->SetBweSendBitrate(c.base->channel_id(), bwe.cfg.sender.codec_bps)
                                   : vorl_video_engine()->SetBweSendBitrate(c.base->channel_id(), bwe.cfg.sender.codec_bps);
            ins->put_channel(c);
            if (ret != 0) {
                VORL_LOG_ERROR(lvl, h, "[h=%d] set codec bwe failed with %d\n", h, -1);
                return -1;
            }
        }
        VORL_LOG_INFO(lvl, h, "[h=%d] enable send bwe return %d\n", h, 0);
        return 0;
    }
    // A receive packetizer never stores bwe_send_cfg, so every new channel gets the setting.
    if (enable != ins->bwe_send_cfg.enabled) {
        // Without a channel the receive flag is still stored, but the engine is not told.
        webrtc_rtp_channel c = h >= 0 ? ins->get_channel() : webrtc_rtp_channel{};
        if (c) {
            s32 ret = ins->IsAudio ? vorl_audio_engine()->SetBweStatus(c.base->channel_id(), enable)
                                   : vorl_video_engine()->SetBweStatus(c.base->channel_id(), enable);
            ins->put_channel(c);
            if (ret != 0) {
                VORL_LOG_ERROR(lvl, h, "[h=%d] enable recv bwe failed with %d\n", h, -1);
                return -1;
            }
        }
        ins->bwe_recv_cfg.enabled = enable;
        VORL_LOG_INFO(lvl, h, "[h=%d] enable recv bwe return %d\n", h, 0);
    }
    return 0;
}

}  // namespace

// Enabling sets the bitrate limits, switches BWE on, and on video registers bitrate_changed with
// the packetizer as context, stopping at the first failure. Disabling switches BWE off and removes
// the callback without checking the removal's result. Any non-zero engine result becomes -1.
s32 webrtc_rtp_apply_send_bwe(webrtc_rtp_ins* ins, const webrtc_rtp_channel& c, BOOL32 enable, u32 max_bps,
                              u32 min_bps, u32 start_bps) {
    int id = c.base->channel_id();
    s32 ret = 0;
    if (enable) {
        ret = ins->IsAudio ? vorl_audio_engine()->SetBweSendBitrate(id, max_bps, min_bps, start_bps)
                           : vorl_video_engine()->SetBweSendBitrate(id, max_bps, min_bps, start_bps);
        if (ret == 0)
            ret = ins->IsAudio ? vorl_audio_engine()->SetBweStatus(id, true) : vorl_video_engine()->SetBweStatus(id, true);
        if (ret == 0 && c.video) ret = c.video->SetBitrateChangedCB(bitrate_changed, ins->base);
    } else {
        ret = ins->IsAudio ? vorl_audio_engine()->SetBweStatus(id, false) : vorl_video_engine()->SetBweStatus(id, false);
        if (c.video) c.video->SetBitrateChangedCB(nullptr, nullptr);
    }
    return ret == 0 ? 0 : -1;
}

void webrtc_rtp_store_send_bwe(webrtc_rtp_ins* ins, BOOL32 enable, u32 max_bps, u32 min_bps, u32 start_bps) {
    // The whole stored config is cleared first, so a disabled state keeps no rates, context or
    // callback.
    ins->bwe_send_cfg = vorl_bwe_info{};
    ins->bwe_send_cfg.enabled = enable;
    if (!enable) return;
    ins->bwe_send_cfg.u.send.max_bps = max_bps;
    ins->bwe_send_cfg.u.send.min_bps = min_bps;
    ins->bwe_send_cfg.u.send.start_bps = start_bps;
    ins->bwe_send_cfg.u.send.ctx = ins->base;
    ins->bwe_send_cfg.u.send.cb = packetizer_bitrate_change_cb;
}

// Builds the stack in a fixed order: create the engine channel, take a reference, register payload
// types, attach as transport, start, then configure the module. Failures before the attach return
// the reference, and after it the reference stays in attached for DestroyRtpStack.
s32 webrtc_rtp_ins::CreateRtpStack() {
    vorl_packetizer_t* p = base;
    const vorl_packetizer_configs_t& cfg = p->configs;
    const log_level_t* lvl = log_level();
    s32 h = handle();
    BOOL32 send = cfg.send;
    // Only the low 16 bits are the payload type. For example, 0x10062 masks to 0x62 = 98, while
    // anything above 127 refuses to build.
    u32 pt = (send ? SendParam.Ptype : RecvParam.Ptype) & 0xFFFF;
    if (h < 0 || pt > 127) return VORL_ENOTINITED;

    s32 ret = IsAudio ? vorl_create_audio_channel(h, send) : vorl_create_video_channel(h, send);
    if (ret != VORL_OK) return ret;
    webrtc_rtp_channel c = get_channel();
    if (!c) return VORL_ENOTINITED;
    if (!c.base->rtp_rtcp()) {
        put_channel(c);
        return VORL_ENOTINITED;
    }
    if (IsAudio) {
        ret = register_voice_types(this, c.voice, h, send);
    } else {
        ret = webrtc_set_video_ptype(h, pt, send);
        if (ret != VORL_OK && send)
            VORL_LOG_ERROR(lvl, h, "[h=%d] set rtp send ptype %d failed with %d\n", h, (int)pt, (int)ret);
        else if (ret != VORL_OK)
            VORL_LOG_ERROR(lvl, h, "[h=%d] set rtp recv ptype %d failed with %d\n", h, (int)pt, (int)ret);
    }
    if (ret != VORL_OK) {
        put_channel(c);
        return ret;
    }

    // Attach: from here the reference stays with the stack.
    c.base->SetTransport(this);
    attached = c.base;
    VORL_LOG_INFO(lvl, h, "set webrtc channel transport: h=%d ins=%p\n", h, static_cast<void*>(this));
    // The channel's data side becomes RecvCallback.
    InitializeReceiveSockets(c.data, 0, nullptr, nullptr, 0);
    // A failed channel start is only logged; the stack is still kept.
    if (c.base->Start() != 0) VORL_LOG_ERROR(lvl, h, "start webrtc channel failed with %d\n", -1);
    // RtpStack is set only after the attach, so whenever it is non-null DestroyRtpStack has a
    // reference to return.
    RtpStack = c.base->rtp_rtcp();

    // An SSRC is chosen only when one of the pair is missing, and then both are replaced. For
    // example, an even choice 0x1234 gives ssrc 0x1234 and rtx_ssrc 0x1235.
    if (send && (SendParam.ssrc == 0 || SendParam.rtx_ssrc == 0)) {
        u32 ssrc = choose_ssrc(this);
        if (ssrc == 0) {
            VORL_LOG_ERROR(lvl, h, "[h=%d] sync ssrc is 0 after string hash, ret = %d!\n", h, VORL_EPARAM);
            return VORL_EPARAM;
        }
        SendParam.ssrc = ssrc;
        SendParam.rtx_ssrc = ssrc | 1;
    }
    // A receive stack sets an SSRC only if one was configured earlier.
    if (send || SendParam.ssrc != 0) {
        if (RtpStack->SetSSRC(SendParam.ssrc) != 0) {
            VORL_LOG_ERROR(lvl, h, "[h=%d] set rtp send ssrc 0x%x failed with %d\n", h, SendParam.ssrc, -1);
            return -1;
        }
        VORL_LOG_INFO(lvl, h, "[h=%d] set rtp send ssrc 0x%x succeed\n", h, SendParam.ssrc);
    }
    if (SendParam.rtx_enabled) {
        if (RtpStack->SetRTXSendStatus(webrtc::kRtxRetransmitted, true, SendParam.rtx_ssrc) != 0) {
            VORL_LOG_ERROR(lvl, h, "[h=%d] set rtp rtx ssrc 0x%x failed with %d\n", h, SendParam.rtx_ssrc, -1);
            return -1;
        }
        VORL_LOG_INFO(lvl, h, "[h=%d] set rtp rtx ssrc 0x%x succeed\n", h, SendParam.rtx_ssrc);
    }
    // The callback goes on the handle's video channel even for audio instances, through a lookup
    // that takes and returns its own reference.
    if (cfg.keyframe_request_cb) {
        webrtc::VorlVic* video = vorl_get_video_channel(h);
        if (!video) {
            VORL_LOG_ERROR(lvl, h, "[h=%d] get video channel failed!\n", h);
            return VORL_ENOTINITED;
        }
        video->SetKeyFrameRequestCB(packetizer_keyframe_request_cb, p);
        vorl_put_video_channel(h);
    }
    // Receive filtering is switched on only for a known remote SSRC.
    if (RecvParam.ssrc != 0 && RtpStack->SetSSRCFilter(true, RecvParam.ssrc) != 0) {
        VORL_LOG_ERROR(lvl, h, "[h=%d] set rtp recv ssrc 0x%x failed with %d\n", h, RecvParam.ssrc, -1);
        return -1;
    }
    if (cname[0] && RtpStack->SetCNAME(cname) != 0) {
        VORL_LOG_ERROR(lvl, h, "[h=%d] set rtp cname %s failed with %d\n", h, cname, -1);
        return -1;
    }
    if (apply_bwe(this) != 0) return -1;
    // The configured RTCP status number is cast straight to the module's method enum.
    ret = RtpStack->SetRTCPStatus(static_cast<webrtc::RTCPMethod>(cfg.rtcp_status));
    if (ret != 0) {
        VORL_LOG_ERROR(lvl, h, "channel %d SetRTCPStatus failed\n", h);
        return ret;
    }
    return 0;
}

// Unlike DestroyRtpStack, this disables the engine channel and waits for its destruction, and with
// no stack there is nothing to wait for.
s32 webrtc_rtp_ins::DestroyRtpStackSync() {
    if (!RtpStack) return 0;
    return ReleaseChannelSync();
}

// Reports whether a channel of this handle still exists that this object must wait on. A failing
// destroyed query, or one that says destroyed, gives false.
bool webrtc_rtp_ins::HasLeftOverChannel() const {
    s32 h = handle();
    BOOL32 destroyed = TRUE;
    s32 ret = IsAudio ? vorl_audio_channel_destroyed(h, &destroyed) : vorl_video_channel_destroyed(h, &destroyed);
    if (ret != VORL_OK || destroyed) return false;
    webrtc_rtp_channel c = get_channel();
    if (!c) {
        // Disabled (on its way out already, to be waited for) or gone meanwhile.
        BOOL32 disabled = FALSE;
        ret = IsAudio ? vorl_audio_channel_disabled(h, &disabled) : vorl_video_channel_disabled(h, &disabled);
        return ret == VORL_OK && disabled;
    }
    // A sending half's channel of the same handle is not this receiver's to take down.
    const bool receiver = !c.base->is_sender();
    put_channel(c);
    return receiver;
}

// Disables the channel unless it is already disabled, resets receive state and receive media, then
// answers VORL_EBUSY while the channel is not destroyed yet. A repeated call skips the disable
// once the channel reports disabled, but runs both resets again.
s32 webrtc_rtp_ins::ReleaseChannelSync() {
    const vorl_core_services_t* core = vorl_core_services();
    const log_level_t* lvl = log_level();
    s32 h = handle();
    BOOL32 disabled = FALSE;
    s32 ret = IsAudio ? vorl_audio_channel_disabled(h, &disabled) : vorl_video_channel_disabled(h, &disabled);
    // A failing disabled query is treated as not disabled, so the disable is attempted.
    if (ret != VORL_OK || !disabled) {
        ret = IsAudio ? vorl_disable_audio_channel(h) : vorl_disable_video_channel(h);
        if (ret != VORL_OK) {
            VORL_LOG_ERROR(lvl, h, "disable webrtc channel failed with %d\n", (int)ret);
            return ret;
        }
    }
    // Our own reference keeps the channel too: it goes also when someone else disabled
    // the channel first, or the channel would never be destroyed.
    {
        ret = packetizer_reset_recv(base);
        if (ret != VORL_OK) {
            VORL_LOG_ERROR(lvl, h, "reset rtp failed with %d\n", (int)ret);
            return ret;
        }
        vorl_entry_t* owner = entry();
        ret = owner && core ? core->reset_recv_media(owner) : VORL_OK;
        // VORL_ENOTINITED from the media reset counts as nothing to reset.
        if (ret != VORL_OK && ret != VORL_ENOTINITED) {
            VORL_LOG_ERROR(lvl, h, "reset media failed with %d\n", (int)ret);
            return ret;
        }
    }
    BOOL32 destroyed = FALSE;
    ret = IsAudio ? vorl_audio_channel_destroyed(h, &destroyed) : vorl_video_channel_destroyed(h, &destroyed);
    if (ret != VORL_OK) return ret;
    return destroyed ? VORL_OK : VORL_EBUSY;
}

// ---- the template ----

namespace {

int handle_of(const vorl_packetizer_t* p) { return static_cast<int>(p->configs.channel_id); }

vorl_packetizer_impl_t& manager();

}  // namespace

// Accepts only RTP packetizers of a known version whose payload type, the low 16 bits of
// media_type, is below 128 and in one of the template's sets; for example, media_type 0x0078 gives
// 120. Only the side named by cfg->send gets the type, and the other side's params stay zeroed.
s32 webrtc_rtp_create_instance(vorl_packetizer_t* p, const vorl_packetizer_cfg_t* cfg) {
    if (!p || !cfg) {
        vorl_print_error("create rtp instance failed, NULL ins\n");
        return VORL_EPARAM;
    }
    u32 pt = cfg->media_type & 0xFFFF;
    if (cfg->packetizer_type != VORL_PKTZER_RTP || !(cfg->version & (VORL_PKTZER_V1 | VORL_PKTZER_V2 | VORL_PKTZER_V3)) ||
        pt >= 128 || !(webrtc_rtp_supports_video(pt) || webrtc_rtp_supports_audio(pt)))
        return VORL_ENOTSUPP;
    auto* ins = new (std::nothrow) webrtc_rtp_ins(p);
    // A header parser that could not be created counts as out of memory, and deleting a null ins
    // does nothing.
    if (!ins || !ins->HeaderParser) {
        delete ins;
        return VORL_ENOMEMORY;
    }
    webrtc_send_rtp_params& s = ins->SendParam;
    webrtc_recv_rtp_params& r = ins->RecvParam;
    if (cfg->send) {
        s.Ptype = pt;
        s.NPtype = s.Redtype = s.rtx_ptype = WEBRTC_RTP_NO_PT;
    } else {
        r.Ptype = pt;
        r.NPtype = r.Redtype = r.rtx_ptype = WEBRTC_RTP_NO_PT;
        r.lastpt = pt;
    }
    // The kind comes from the process-wide video test, so any type that is not video is treated as
    // audio.
    ins->IsAudio = !vorl_is_video_type(static_cast<u8>(pt));
    // A re-selection leaves the old object to the implementation that moved away from it.
    p->priv = ins;
    p->type = VORL_PKTZER_RTP;
    VORL_LOG_INFO(p->log_level, handle_of(p), "create rtp instance: type=webrtc h=%d pt=%lu ins=%p\n", handle_of(p),
                  static_cast<unsigned long>(pt), static_cast<void*>(ins));
    return VORL_OK;
}

// Frees what the destructor leaves: the stack reference, the header parser and the held
// send-history packets, and then the object itself.
void webrtc_rtp_dispose(webrtc_rtp_ins* ins) {
    if (!ins) return;
    // Releasing the stack detaches the object from its channel, which may live on.
    ins->DestroyRtpStack();
    delete ins->HeaderParser;
    ins->HeaderParser = nullptr;
    if (ins->send_history) {
        for (s32 i = 0; i < ins->history_size; ++i) vorl_pkt_put(ins->send_history[i]);
        free(ins->send_history);
        ins->send_history = nullptr;
    }
    // The log level and handle are read while base still points at the packetizer, before base is
    // overwritten.
    const log_level_t* lvl = ins->log_level();
    int h = ins->base ? handle_of(ins->base) : -1;
    ins->base = reinterpret_cast<vorl_packetizer_t*>(static_cast<uintptr_t>(0xdeaddead));
    VORL_LOG_INFO(lvl, h, "delete rtp instance: type=webrtc h=%d ins=%p\n", h, static_cast<void*>(ins));
    delete ins;
}

s32 webrtc_rtp_destroy_instance(vorl_packetizer_t* p) {
    if (!p) return VORL_EPARAM;
    webrtc_rtp_ins* ins = webrtc_rtp_of(p);
    // priv is cleared before disposal, so the packetizer no longer points at the object being
    // freed.
    p->priv = nullptr;
    webrtc_rtp_dispose(ins);
    return VORL_OK;
}

s32 webrtc_rtp_start_send(vorl_packetizer_t* p) {
    webrtc_rtp_ins* ins = webrtc_rtp_of(p);
    if (!ins) return VORL_ENOTINITED;
    // An already enabled packetizer is left as it is. Otherwise any old stack is dropped and a new
    // one built, and any failure reports VORL_ENOTINITED whatever CreateRtpStack returned.
    if (p->enabled == TRUE) return VORL_OK;
    ins->DestroyRtpStack();
    s32 ret = ins->CreateRtpStack();
    if (ret != VORL_OK || !ins->RtpStack) {
        VORL_LOG_WARNING(p->log_level, handle_of(p), "handle %d start send\n", handle_of(p));
        return VORL_ENOTINITED;
    }
    p->enabled = TRUE;
    ins->SendParam.enabled = TRUE;
    // enable_rtx acts only on a change: apply the stored state to the new stack.
    BOOL32 rtx = ins->SendParam.rtx_enabled;
    // Flipping the stored flag forces enable_rtx to see a change. For example, stored TRUE becomes
    // FALSE and enable_rtx(TRUE) then applies it; on failure the stored value is put back and the
    // start still succeeds.
    ins->SendParam.rtx_enabled = !rtx;
    ret = webrtc_rtp_enable_rtx(p, rtx);
    if (ret != VORL_OK) {
        ins->SendParam.rtx_enabled = rtx;
        VORL_LOG_WARNING(p->log_level, handle_of(p), "set rtpstack rtx %d failed with %d\n", (int)rtx, (int)ret);
    }
    return VORL_OK;
}

s32 webrtc_rtp_reset_send(vorl_packetizer_t* p) {
    webrtc_rtp_ins* ins = webrtc_rtp_of(p);
    if (!ins) return VORL_ENOTINITED;
    // Releases the stack and every held history packet, keeping the history array and its size,
    // then zeroes the next send FEC update time and resets the encoder.
    ins->DestroyRtpStack();
    for (s32 i = 0; ins->send_history && i < ins->history_size; ++i) {
        vorl_pkt_put(ins->send_history[i]);
        ins->send_history[i] = nullptr;
    }
    ins->SendParam.next_update_send_fec_ms = 0;
    if (ins->fec_encoder) ins->fec_encoder->reset();
    return VORL_OK;
}

s32 webrtc_rtp_stop_send(vorl_packetizer_t* p) {
    webrtc_rtp_ins* ins = webrtc_rtp_of(p);
    if (!ins) return VORL_ENOTINITED;
    // Acts only while the send side is enabled; the DestroyRtpStack inside reset_send then finds
    // no stack and returns at once.
    if (ins->SendParam.enabled == TRUE) {
        VORL_LOG_WARNING(p->log_level, handle_of(p), "handle %d stop send\n", handle_of(p));
        ins->DestroyRtpStack();
        ins->SendParam.enabled = FALSE;
        webrtc_rtp_reset_send(p);
    }
    return VORL_OK;
}

s32 webrtc_rtp_start_recv(vorl_packetizer_t* p) {
    webrtc_rtp_ins* ins = webrtc_rtp_of(p);
    if (!ins) return VORL_ENOTINITED;
    // The first received RTP packet builds the stack.
    if (p->enabled != TRUE) {
        // Only the flags are set here; no channel is touched.
        ins->RecvParam.enabled = TRUE;
        p->enabled = TRUE;
    }
    return VORL_OK;
}

s32 webrtc_rtp_reset_recv(vorl_packetizer_t* p) {
    webrtc_rtp_ins* ins = webrtc_rtp_of(p);
    if (!ins) return VORL_ENOTINITED;
    // Releases the stack and clears every receive parameter except enabled and lastpt, with Ptype
    // set to WEBRTC_RTP_NO_PT.
    ins->DestroyRtpStack();
    webrtc_recv_rtp_params kept{};
    kept.enabled = ins->RecvParam.enabled;
    kept.lastpt = ins->RecvParam.lastpt;
    kept.Ptype = WEBRTC_RTP_NO_PT;
    ins->RecvParam = kept;
    return VORL_OK;
}

s32 webrtc_rtp_stop_recv(vorl_packetizer_t* p) {
    webrtc_rtp_ins* ins = webrtc_rtp_of(p);
    if (!ins) return VORL_ENOTINITED;
    // enabled is cleared before the reset, so the state kept by reset_recv is the disabled one.
    ins->RecvParam.enabled = FALSE;
    return webrtc_rtp_reset_recv(p);
}

// ---- payload types ----

namespace {

// Only the low 16 bits are checked. For example, 0x10062 passes as 98, while 0xFFFFFFFF masks to
// 65535 and fails.
bool valid_pt(u32 type) { return (type & 0xFFFF) <= 127; }

// The set a payload type belongs to: 1 video, 2 audio, 0 neither.
int template_set(u32 pt) { return vorl_pt_set_has(g_video_types, pt) ? 1 : vorl_pt_set_has(g_audio_types, pt) ? 2 : 0; }

// The kind of a payload type by the process-wide sets: 1 audio, 0 video, -1 unknown.
int kind_of(u32 type) {
    u32 pt = type & 0xFFFF;
    // Values above 255 would not fit the u8 that the type tests take.
    if (pt > 255) return -1;
    if (vorl_is_audio_type(static_cast<u8>(pt))) return 1;
    if (vorl_is_video_type(static_cast<u8>(pt))) return 0;
    return -1;
}

// The send side moves to the implementation that takes `media_type`; called with the
// packetizer's writer lock held, which is released meanwhile.
s32 match_send_rtp_impl(vorl_packetizer_t* p, webrtc_rtp_ins* old, u32 new_pt, u32 media_type, u32 noise_type) {
    // Inside the released lock the packetizer's media type is set and a new implementation
    // instance is created, and bound records that this succeeded. The send type, a restart if the
    // old side was enabled, and the avsync id from the old cname are then re-applied in that
    // order, stopping at the first failure. The keyframe callback and send FEC follow without
    // their results being checked.
    int h = handle_of(p);
    VORL_LOG_INFO(p->log_level, h, "switch send rtp impl: h=%d pt(old=%u new=%u)\n", h, old->SendParam.Ptype, new_pt);
    bool bound = false;
    s32 ret = vorl_rwlock_released(p->rwlock, vorl_rwlock_guard::write, [&]() -> s32 {
        p->configs.media_type = new_pt;
        s32 made = packetizer_create_instance_impl(p);
        if (made != VORL_OK) return made;
        bound = true;
        s32 step = packetizer_set_send_ptype(p, media_type, noise_type);
        if (step == VORL_OK && old->SendParam.enabled == TRUE) {
            // enabled is cleared so that a start_send which returns at once on an enabled
            // packetizer, as this template's does, actually builds the stack.
            p->enabled = FALSE;
            step = packetizer_start_send(p);
        }
        if (step == VORL_OK && old->cname[0]) step = packetizer_set_avsync_id(p, old->cname, (s32)strlen(old->cname));
        if (step == VORL_OK) {
            packetizer_set_keyframe_request_cb(p, p->configs.keyframe_request_cb, p->configs.keyframe_request_cb_context);
            packetizer_enable_send_fec(p, p->configs.fec_enable);
        }
        return step;
    });
    // Without a new instance the old object is neither detached nor disposed.
    if (!bound) {
        VORL_LOG_ERROR(p->log_level, h, "create new instance fail %ld\n", static_cast<long>(ret));
        return ret;
    }
    // The packetizer carries the new implementation now: whatever the re-applied settings
    // answered, the old object is detached and destroyed. The same kind on this template
    // attached the new object to the same channel already.
    webrtc_rtp_ins* now = p->ops.destroy == webrtc_rtp_destroy_instance ? webrtc_rtp_of(p) : nullptr;
    if (!now || now->IsAudio != old->IsAudio) old->detach_channel(old->IsAudio);
    webrtc_rtp_dispose(old);
    // VORL_ECONFLICT from the re-applied settings is reported as success, and every other result
    // passes through.
    return ret == VORL_ECONFLICT ? VORL_OK : ret;
}

}  // namespace

s32 webrtc_rtp_set_send_ptype(vorl_packetizer_t* p, u32 media_type, u32 noise_type) {
    if (!p) return VORL_EPARAM;
    webrtc_rtp_ins* ins = webrtc_rtp_of(p);
    if (!ins) return VORL_ENOTINITED;
    // The low byte is compared with the current type. A change to a type below 128 that is outside
    // the template's sets, crosses between its video and audio sets, or leaves an invalid old type
    // moves to another implementation. A new_pt of 128 or more always stays on the in-place path.
    u32 new_pt = media_type & 0xFF;
    u32 old = ins->SendParam.Ptype;
    if (new_pt != old && new_pt < 128) {
        int set = template_set(new_pt);
        if (set == 0 || !valid_pt(old) || template_set(old & 0xFFFF) != set)
            return match_send_rtp_impl(p, ins, new_pt, media_type, noise_type);
    }
    if (new_pt != old) {
        if (valid_pt(media_type)) {
            ins->SendParam.Ptype = media_type;
            p->configs.media_type = media_type;
        }
        if (valid_pt(noise_type)) ins->SendParam.NPtype = noise_type;
    }
    // The engine later gets the media type if it is valid, otherwise the noise type, and with
    // neither valid the call fails.
    u32 type = valid_pt(media_type) ? media_type : valid_pt(noise_type) ? noise_type : 0xFFFFFFFFu;
    if (type == 0xFFFFFFFFu) return VORL_EPARAM;
    int kind = kind_of(type);
    if (kind < 0) {
        VORL_LOG_ERROR(p->log_level, handle_of(p), "send set unsupport ptype %d, noise type %d\n", (int)media_type,
                       (int)noise_type);
        return VORL_ENOTSUPP;
    }
    // A running stack cannot change kind. A stopped one takes the new kind, which the next
    // CreateRtpStack builds.
    if (ins->SendParam.enabled == TRUE && kind != (ins->IsAudio ? 1 : 0)) {
        VORL_LOG_ERROR(p->log_level, handle_of(p), "payload type %d %d not support by rtp stack\n", (int)media_type,
                       (int)noise_type);
        return VORL_ECONFLICT;
    }
    ins->IsAudio = kind == 1;
    if (valid_pt(media_type)) ins->SendParam.Ptype = media_type;
    if (valid_pt(noise_type)) ins->SendParam.NPtype = noise_type;
    if (ins->SendParam.enabled != TRUE) return VORL_OK;
    if (!ins->RtpStack) {
        VORL_LOG_ERROR(p->log_level, handle_of(p), "handle %d rtp enabled, but rtpstack not create\n", handle_of(p));
        return VORL_ENOTINITED;
    }
    // Only one type is registered with the engine, so the noise type reaches it only when
    // media_type is invalid.
    return ins->IsAudio ? webrtc_set_audio_ptype(handle_of(p), type, 1) : webrtc_set_video_ptype(handle_of(p), type, 1);
}

s32 webrtc_rtp_set_recv_ptype(vorl_packetizer_t* p, u32 media_type, u32 noise_type) {
    if (!p) return VORL_EPARAM;
    // Unlike the send side, types outside the template's sets are ignored with success rather than
    // moving to another implementation.
    if (!valid_pt(media_type) || template_set(media_type & 0xFFFF) == 0) {
        VORL_LOG_INFO(p->log_level, handle_of(p), "Ignore unsupported ptype %d\n", (int)media_type);
        return VORL_OK;
    }
    int kind = kind_of(media_type);
    if (kind < 0) {
        VORL_LOG_ERROR(p->log_level, handle_of(p), "set unsupport ptype %d, noise type %d\n", (int)media_type,
                       (int)noise_type);
        return VORL_ENOTSUPP;
    }
    webrtc_rtp_ins* ins = webrtc_rtp_of(p);
    if (!ins) return VORL_ENOTINITED;
    if (ins->RecvParam.enabled == TRUE && kind != (ins->IsAudio ? 1 : 0)) {
        VORL_LOG_ERROR(p->log_level, handle_of(p), "payload type %d %d not support by rtp stack\n", (int)media_type,
                       (int)noise_type);
        return VORL_ECONFLICT;
    }
    ins->IsAudio = kind == 1;
    ins->RecvParam.Ptype = media_type;
    if (valid_pt(noise_type)) ins->RecvParam.NPtype = noise_type;
    if (ins->RecvParam.enabled != TRUE) return VORL_OK;
    // Video registers only the media type. Audio also registers a valid noise type, stopping at
    // the first failure.
    if (!ins->IsAudio) return webrtc_set_video_ptype(handle_of(p), media_type, 0);
    s32 ret = webrtc_set_audio_ptype(handle_of(p), media_type, 0);
    if (ret == VORL_OK && valid_pt(noise_type)) ret = webrtc_set_audio_ptype(handle_of(p), noise_type, 0);
    return ret;
}

s32 webrtc_rtp_get_send_ptype(vorl_packetizer_t* p, u32* media_type, u32* noise_type) {
    if (!p || !media_type || !noise_type) return VORL_EPARAM;
    webrtc_rtp_ins* ins = webrtc_rtp_of(p);
    if (!ins) return VORL_ENOTINITED;
    *media_type = ins->SendParam.Ptype;
    *noise_type = ins->SendParam.NPtype;
    return VORL_OK;
}

s32 webrtc_rtp_get_recv_ptype(vorl_packetizer_t* p, u32* media_type, u32* noise_type) {
    if (!p || !media_type || !noise_type) return VORL_EPARAM;
    webrtc_rtp_ins* ins = webrtc_rtp_of(p);
    if (!ins) return VORL_ENOTINITED;
    *media_type = ins->RecvParam.Ptype;
    *noise_type = ins->RecvParam.NPtype;
    return VORL_OK;
}

// ---- registration ----

namespace {

vorl_packetizer_impl_t make_manager() {
    // Starts from the defaults that vorl_rtp_impl_named returns under the name webrtc_rtp and
    // overrides each op listed here with this template's function; any op not assigned here keeps
    // that default.
    vorl_packetizer_impl_t t = vorl_rtp_impl_named("webrtc_rtp");
    vorl_packetizer_ops_t& o = t.ops;
    o.create = webrtc_rtp_create_instance;
    o.destroy = webrtc_rtp_destroy_instance;
    o.request_keyframe = webrtc_rtp_request_keyframe;
    o.set_keyframe_request_cb = webrtc_rtp_set_keyframe_request_cb;
    o.app_send = webrtc_rtp_app_send;
    o.set_sourceid = webrtc_rtp_set_sourceid;
    o.get_sourceid = webrtc_rtp_get_sourceid;
    o.set_send_ptype = webrtc_rtp_set_send_ptype;
    o.get_send_ptype = webrtc_rtp_get_send_ptype;
    o.set_rtx = webrtc_rtp_set_rtx;
    o.get_rtx = webrtc_rtp_get_rtx;
    o.enable_rtx = webrtc_rtp_enable_rtx;
    o.set_send_fec = webrtc_rtp_set_send_fec;
    o.enable_send_fec = webrtc_rtp_enable_send_fec;
    o.enable_recv_fec = webrtc_rtp_enable_recv_fec;
    o.process_send_timers = webrtc_rtp_process_send_timers;
    o.get_send_receivers = webrtc_rtp_get_send_receivers;
    o.get_send_fec_state = webrtc_rtp_get_send_fec_state;
    o.get_recv_fec_state = webrtc_rtp_get_recv_fec_state;
    o.recv = webrtc_rtp_recv;
    o.set_remote_sourceid = webrtc_rtp_set_remote_sourceid;
    o.get_remote_sourceid = webrtc_rtp_get_remote_sourceid;
    o.set_recv_ptype = webrtc_rtp_set_recv_ptype;
    o.get_recv_ptype = webrtc_rtp_get_recv_ptype;
    o.enable_send_bwe = webrtc_rtp_enable_send_bwe;
    o.set_send_bwe_bitrate = webrtc_rtp_set_send_bwe_bitrate;
    o.get_send_bwe_status = webrtc_rtp_get_send_bwe_status;
    o.enable_recv_bwe = webrtc_rtp_enable_recv_bwe;
    o.start_send = webrtc_rtp_start_send;
    o.stop_send = webrtc_rtp_stop_send;
    o.reset_send = webrtc_rtp_reset_send;
    o.start_recv = webrtc_rtp_start_recv;
    o.stop_recv = webrtc_rtp_stop_recv;
    o.reset_recv = webrtc_rtp_reset_recv;
    o.get_recv_network_status = webrtc_rtp_get_recv_network_status;
    o.set_csum_status = webrtc_rtp_set_csum_status;
    o.set_avsync_id = webrtc_rtp_set_avsync_id;
    o.get_remote_avsync_id = webrtc_rtp_get_remote_avsync_id;
    o.set_rtcp_status = webrtc_rtp_set_rtcp_status;
    o.dump_instance = webrtc_rtp_dump_instance;
    return t;
}

vorl_packetizer_impl_t& manager() {
    // The function-local static is built once on first use, and C++ runs its initialisation only
    // once even with concurrent first calls.
    static vorl_packetizer_impl_t t = make_manager();
    return t;
}

}  // namespace

// Every call returns the same object, so its rwlock and ops are shared by all users.
vorl_packetizer_impl_t* webrtc_rtp_template(void) { return &manager(); }

s32 webrtc_rtp_init(void) {
    vorl_packetizer_impl_t& t = manager();
    // The template's lock is created only once, and a failed creation returns -1 before
    // registering.
    if (!t.rwlock) {
        t.rwlock = SDL_CreateRwlock();
        if (!t.rwlock) return -1;
    }
    // A failing registration returns its code and leaves the payload-type sets as they were.
    if (s32 ret = vorl_rtp_register(&t)) return ret;
    // Registered once per process: the sets are filled with the first registration.
    static bool filled = false;
    if (!filled) {
        // These video and audio types are what create and the ptype setters accept through
        // webrtc_rtp_supports_video, webrtc_rtp_supports_audio and template_set.
        for (u32 pt : {106u, 108u}) vorl_pt_set_add(g_video_types, pt);
        for (u32 pt : {0u, 98u, 100u, 120u, 127u}) vorl_pt_set_add(g_audio_types, pt);
        filled = true;
    }
    return VORL_OK;
}
