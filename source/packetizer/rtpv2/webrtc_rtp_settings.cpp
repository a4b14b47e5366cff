// The setting and status operations of the real-time packetizer: source ids, RTX, the
// module switches, key frames, the A/V sync id, bandwidth estimation, application-layer
// FEC, the receiver table, the network status and the dump. Values are stored in the
// object so that the next CreateRtpStack applies them again.
#include <string.h>

#include <vector>

#include "source/common/vorl_core_services.h"
#include "source/common/vorl_log.h"
#include "source/os/vorl_clock.h"
#include "source/os/vorl_util.h"
#include "source/packetizer/rtpv2/webrtc_rtp_ins.h"
#include "source/packetizer/vorl_rtp_params.h"
#include "webrtc/modules/rtp_rtcp/include/rtp_rtcp.h"
#include "webrtc/vorl_engine/vorl_vic.h"
#include "webrtc/vorl_engine/vorl_vie.h"
#include "webrtc/vorl_engine/vorl_voc.h"
#include "webrtc/vorl_engine/vorl_voe.h"

namespace {

int handle_of(const vorl_packetizer_t* p) { return static_cast<int>(p->configs.channel_id); }

// Reads the first four bytes of an id in host byte order. The memcpy puts no alignment demand on
// the caller's buffer.
u32 read_u32(const char* id) {
    u32 v;
    memcpy(&v, id, 4);
    return v;
}

// Writes a 4-byte id; *len must have room for it.
s32 write_id(u32 value, char* buf, s32* len) {
    // Checks that the caller's buffer has room for four bytes. *len holds its capacity on entry
    // and is set to 4 on success.
    if (!buf || !len || *len < 4) return VORL_EPARAM;
    memcpy(buf, &value, 4);
    *len = 4;
    // A zero id is still written out with *len set to 4. It comes back as VORL_ENOTINITED, so
    // callers can tell an unset id from a real one.
    return value == 0 ? VORL_ENOTINITED : VORL_OK;
}

// A random non-zero value from the library's generator.
u32 random_nonzero() {
    // Zero means "not assigned yet" for ids such as rtx_ssrc, so the generator is asked again
    // until it yields a non-zero value.
    u32 v = 0;
    while (v == 0) v = static_cast<u32>(vorl_rand());
    return v;
}

}  // namespace

// ---- source ids ----

s32 webrtc_rtp_set_sourceid(vorl_packetizer_t* p, char* id, s32 len) {
    webrtc_rtp_ins* ins = webrtc_rtp_of(p);
    if (!ins) return VORL_ENOTINITED;
    if (!id || len < 4) return VORL_EPARAM;
    // The id is kept in SendParam before the stack is touched. A stack created later picks it up,
    // and it stays stored even when SetSSRC fails and -1 is returned.
    ins->SendParam.ssrc = read_u32(id);
    if (ins->RtpStack && ins->RtpStack->SetSSRC(ins->SendParam.ssrc) != 0) return -1;
    return VORL_OK;
}

s32 webrtc_rtp_get_sourceid(vorl_packetizer_t* p, char* buf, s32* len) {
    webrtc_rtp_ins* ins = webrtc_rtp_of(p);
    if (!ins) return VORL_ENOTINITED;
    // The live stack's SSRC is preferred; the stored value is used only while there is no stack.
    return write_id(ins->RtpStack ? ins->RtpStack->SSRC() : ins->SendParam.ssrc, buf, len);
}

s32 webrtc_rtp_set_remote_sourceid(vorl_packetizer_t* p, char* id, s32 len) {
    webrtc_rtp_ins* ins = webrtc_rtp_of(p);
    if (!ins) return VORL_ENOTINITED;
    if (!id || len < 4) return VORL_EPARAM;
    // The stack's filter is set to this remote id, so it only takes packets from that source. The
    // id stays stored if the filter call fails.
    ins->RecvParam.ssrc = read_u32(id);
    if (ins->RtpStack && ins->RtpStack->SetSSRCFilter(true, ins->RecvParam.ssrc) != 0) return -1;
    return VORL_OK;
}

s32 webrtc_rtp_get_remote_sourceid(vorl_packetizer_t* p, char* buf, s32* len) {
    webrtc_rtp_ins* ins = webrtc_rtp_of(p);
    if (!ins) return VORL_ENOTINITED;
    // The stack's learned remote id wins. A zero from the stack, or no stack at all, falls back to
    // the configured RecvParam.ssrc.
    u32 remote = ins->RtpStack ? ins->RtpStack->RemoteSSRC() : 0;
    return write_id(remote ? remote : ins->RecvParam.ssrc, buf, len);
}

// ---- RTX ----

s32 webrtc_rtp_set_rtx(vorl_packetizer_t* p, vorl_pkt_rtx_cfg_t* cfg) {
    webrtc_rtp_ins* ins = webrtc_rtp_of(p);
    if (!ins) return VORL_ENOTINITED;
    // Any non-zero status from the conversion is returned as is. rtx_ssrc and rtx_ptype are filled
    // by it.
    if (s32 ret = vorl_rtp_rtx_from_cfg(cfg, &ins->SendParam.rtx_ssrc, &ins->SendParam.rtx_ptype)) return ret;
    // The new RTX id reaches the stack only while RTX is already on; otherwise it waits for
    // webrtc_rtp_enable_rtx.
    if (ins->SendParam.rtx_enabled && ins->RtpStack &&
        ins->RtpStack->SetRTXSendStatus(webrtc::kRtxRetransmitted, true, ins->SendParam.rtx_ssrc) != 0)
        return -1;
    return VORL_OK;
}

s32 webrtc_rtp_get_rtx(vorl_packetizer_t* p, vorl_pkt_rtx_cfg_t* cfg) {
    webrtc_rtp_ins* ins = webrtc_rtp_of(p);
    if (!ins) return VORL_ENOTINITED;
    return vorl_rtp_rtx_to_cfg(ins->SendParam.rtx_ssrc, ins->SendParam.rtx_ptype, cfg);
}

s32 webrtc_rtp_enable_rtx(vorl_packetizer_t* p, BOOL32 enable) {
    if (!p) return VORL_EPARAM;
    webrtc_rtp_ins* ins = webrtc_rtp_of(p);
    if (!ins) return VORL_ENOTINITED;
    // Any non-zero value becomes TRUE so it compares equal to the stored flag. For example,
    // enable=5 with RTX already on returns at once.
    enable = enable ? TRUE : FALSE;
    if (enable == ins->SendParam.rtx_enabled) return VORL_OK;
    // The first enable with no configured RTX id gets a random non-zero one. It is kept even if
    // the stack call below fails.
    if (enable && ins->SendParam.rtx_ssrc == 0) ins->SendParam.rtx_ssrc = random_nonzero();
    // The stack is reconfigured only when sending is enabled and a stack exists. Otherwise only
    // the flag changes.
    if (ins->SendParam.enabled && ins->RtpStack) {
        s32 ret = enable ? ins->RtpStack->SetRTXSendStatus(webrtc::kRtxRetransmitted, true, ins->SendParam.rtx_ssrc)
                         : ins->RtpStack->SetRTXSendStatus(webrtc::kRtxOff, false, 0);
        if (ret != 0) return -1;
    }
    // The flag is stored only after the stack accepted the change, so a failed call leaves
    // rtx_enabled as it was.
    ins->SendParam.rtx_enabled = enable;
    return VORL_OK;
}

// ---- module settings ----

s32 webrtc_rtp_set_csum_status(vorl_packetizer_t* p, BOOL32 status) {
    webrtc_rtp_ins* ins = webrtc_rtp_of(p);
    if (!ins || !ins->RtpStack) return VORL_ENOTINITED;
    // Only positive values turn the checksum on; zero and negative values turn it off.
    ins->RtpStack->SetCsumStatus(status > 0);
    return VORL_OK;
}

s32 webrtc_rtp_set_rtcp_status(vorl_packetizer_t* p, s32 status) {
    webrtc_rtp_ins* ins = webrtc_rtp_of(p);
    if (!ins || !ins->RtpStack) return VORL_OK;  // the dispatcher stores it for the next stack
    // The status value is handed to the stack as an RTCPMethod without any range check, and the
    // stack's result is returned.
    return ins->RtpStack->SetRTCPStatus(static_cast<webrtc::RTCPMethod>(status));
}

s32 webrtc_rtp_request_keyframe(vorl_packetizer_t* p) {
    webrtc_rtp_ins* ins = webrtc_rtp_of(p);
    if (!ins || !ins->RtpStack) return VORL_ENOTINITED;
    return ins->RtpStack->RequestKeyFrame();
}

s32 webrtc_rtp_set_keyframe_request_cb(vorl_packetizer_t* p) {
    webrtc_rtp_ins* ins = webrtc_rtp_of(p);
    // A negative channel handle means there is no video channel to register with.
    if (!ins || handle_of(p) < 0) return VORL_ENOTINITED;
    webrtc::VorlVic* video = vorl_get_video_channel(handle_of(p));
    if (!video) return VORL_ENOTINITED;
    // The callback gets the packetizer as its context. The channel reference taken just above is
    // released right after registering.
    video->SetKeyFrameRequestCB(packetizer_keyframe_request_cb, p);
    vorl_put_video_channel(handle_of(p));
    return VORL_OK;
}

// ---- the A/V sync id ----

s32 webrtc_rtp_set_avsync_id(vorl_packetizer_t* p, void* id, s32 len) {
    webrtc_rtp_ins* ins = webrtc_rtp_of(p);
    if (!ins) return VORL_ENOTINITED;
    // A non-zero status from storing the id is returned as is. The stored cname is also what
    // add_ext_rtcp writes into the SDES item of the embedded RTCP.
    if (s32 ret = vorl_rtp_keep_cname(ins->cname, id, len)) return ret;
    if (ins->RtpStack) ins->RtpStack->SetCNAME(ins->cname);
    return VORL_OK;
}

s32 webrtc_rtp_get_remote_avsync_id(vorl_packetizer_t* p, char* id, s32* len) {
    webrtc_rtp_ins* ins = webrtc_rtp_of(p);
    // The lookup uses the configured remote id, not the stack's learned one, so it needs
    // webrtc_rtp_set_remote_sourceid first.
    if (!ins || !ins->RtpStack || ins->RecvParam.ssrc == 0) return VORL_ENOTINITED;
    if (!id || !len) return VORL_EPARAM;
    char remote[256] = {0};
    if (ins->RtpStack->RemoteCNAME(ins->RecvParam.ssrc, remote) != 0) return VORL_ENOTEXIST;
    // Forces termination in case the stack filled all 256 bytes.
    remote[255] = '\0';
    s32 n = static_cast<s32>(strlen(remote));
    // *len is the capacity. The name is copied without a terminator, so n bytes are enough. When
    // the buffer is too small, *len is left unchanged.
    if (*len < n) return VORL_ENOMEMORY;
    memcpy(id, remote, static_cast<size_t>(n));
    *len = n;
    return VORL_OK;
}

// ---- bandwidth estimation ----

s32 webrtc_rtp_enable_send_bwe(vorl_packetizer_t* p, vorl_pkt_bwe_cfg_t* cfg) {
    webrtc_rtp_ins* ins = webrtc_rtp_of(p);
    if (!ins) return VORL_ENOTINITED;
    if (!cfg) return VORL_EPARAM;
    // Any non-zero enable counts as on.
    BOOL32 enable = cfg->enable != 0;
    const auto& s = cfg->cfg.sender;
    // With a channel handle, the engine is configured first; a failure there returns -1 before
    // anything is stored.
    if (handle_of(p) >= 0) {
        webrtc_rtp_channel c = ins->get_channel();
        if (!c) return VORL_OK;
        s32 ret = webrtc_rtp_apply_send_bwe(ins, c, enable, s.max_bps, s.min_bps, s.start_bps);
        ins->put_channel(c);
        if (ret != 0) return -1;
    }
    // The stored settings are what the next stack creation applies again. With a negative handle,
    // only this copy changes.
    webrtc_rtp_store_send_bwe(ins, enable, s.max_bps, s.min_bps, s.start_bps);
    return VORL_OK;
}

s32 webrtc_rtp_set_send_bwe_bitrate(vorl_packetizer_t* p, u32 current_bps) {
    webrtc_rtp_ins* ins = webrtc_rtp_of(p);
    if (!ins || handle_of(p) < 0) return VORL_ENOTINITED;
    // Without a channel, nothing happens and VORL_OK is returned.
    webrtc_rtp_channel c = ins->get_channel();
    if (!c) return VORL_OK;
    int id = c.base->channel_id();
    // The audio or the video engine is picked by IsAudio, and either one is addressed by the
    // channel's own id.
    s32 ret = ins->IsAudio ? vorl_audio_engine()->SetBweSendBitrate(id, current_bps)
                           : vorl_video_engine()->SetBweSendBitrate(id, current_bps);
    ins->put_channel(c);
    return ret == 0 ? VORL_OK : -1;
}

s32 webrtc_rtp_enable_recv_bwe(vorl_packetizer_t* p, vorl_pkt_bwe_cfg_t* cfg) {
    webrtc_rtp_ins* ins = webrtc_rtp_of(p);
    if (!ins) return VORL_ENOTINITED;
    if (!cfg) return VORL_EPARAM;
    bool enable = cfg->enable != 0;
    // A negative handle skips the engine, and only the stored flag changes.
    webrtc_rtp_channel c = handle_of(p) >= 0 ? ins->get_channel() : webrtc_rtp_channel{};
    if (c) {
        int id = c.base->channel_id();
        s32 ret = ins->IsAudio ? vorl_audio_engine()->SetBweStatus(id, enable) : vorl_video_engine()->SetBweStatus(id, enable);
        ins->put_channel(c);
        if (ret != 0) return -1;
    }
    ins->bwe_recv_cfg.enabled = enable;
    return VORL_OK;
}

s32 webrtc_rtp_get_send_bwe_status(vorl_packetizer_t* p, u32* number, vorl_bwe_receiver_t* table) {
    webrtc_rtp_ins* ins = webrtc_rtp_of(p);
    if (!number || !table) return VORL_EPARAM;
    if (!ins || handle_of(p) < 0) return VORL_ENOTINITED;
    webrtc_rtp_channel c = ins->get_channel();
    if (!c) return -1;
    int id = c.base->channel_id();
    // Both kinds report the same record: bitrate and the receiver's 64-bit id.
    std::vector<webrtc::VorlVicBweReceiver> receivers;
    s32 ret;
    if (ins->IsAudio) {
        std::vector<webrtc::VorlVocBweReceiver> voice;
        ret = vorl_audio_engine()->GetBweSendStatus(id, voice);
        // Each voice record is converted into the video record type field by field. Its trailing
        // member is value-initialized.
        for (const auto& r : voice) receivers.push_back(webrtc::VorlVicBweReceiver{r.ssrc, r.id, r.enabled, r.bitrate, r.group, {}});
    } else {
        u32 revision = 0;
        ret = vorl_video_engine()->GetBweSendStatus(id, receivers, revision);
    }
    ins->put_channel(c);
    if (ret != 0) return -1;
    u32 count = static_cast<u32>(receivers.size());
    // When the caller's table is too short, *number reports the needed count and the table is left
    // untouched.
    if (*number < count) {
        *number = count;
        return VORL_ESMALLBUF;
    }
    for (u32 i = 0; i < count; ++i) {
        // Each entry is cleared first. pre_br is always 0, and no id bytes are handed out.
        table[i] = vorl_bwe_receiver_t{};
        table[i].cur_br = receivers[i].bitrate;
        table[i].pre_br = 0;
        // The engine has no start rate per receiver; callers get the id's low half.
        table[i].start_br = static_cast<u32>(receivers[i].id);
        table[i].id_len = 0;
        table[i].id = nullptr;
    }
    *number = count;
    return VORL_OK;
}

// ---- application-layer FEC ----

s32 webrtc_rtp_ins::fec_enable_encode() {
    // Calling this again keeps the existing encoder and its current parameters.
    if (fec_encoder) return VORL_OK;
    const vorl_core_services_t* core = vorl_core_services();
    vorl_entry_t* owner = entry();
    // The pool is null when there is no owner entry or no core services, and the encoder is built
    // with that null pool.
    vorl_pkt_pool_t* pool = owner && core ? core->entry_send_pool(owner) : nullptr;
    auto* encoder = new (std::nothrow) rtp_alfec_encoder(handle(), IsAudio, pool, log_level());
    if (!encoder) return VORL_ENOMEMORY;
    // Each new encoder starts from the default parameters for its media kind.
    encoder->set_param(IsAudio ? &default_audio_fec_param : &default_video_fec_param);
    // The encoder is stored only once its parameters are set. send_packet encodes through it
    // whenever fec_encoder is non-null.
    fec_encoder = encoder;
    return VORL_OK;
}

s32 webrtc_rtp_ins::fec_enable_decode() {
    if (fec_decoder) return VORL_OK;
    const vorl_core_services_t* core = vorl_core_services();
    vorl_entry_t* owner = entry();
    // The receive half's pool is the one the instance's packets come from.
    vorl_pkt_pool_t* pool = owner && core ? core->entry_recv_pool(owner) : nullptr;
    // Creation failure leaves fec_decoder null and is reported as VORL_ENOMEMORY.
    auto* decoder = new (std::nothrow) rtp_alfec_decoder(handle(), pool, log_level());
    if (!decoder) return VORL_ENOMEMORY;
    fec_decoder = decoder;
    return VORL_OK;
}

s32 webrtc_rtp_set_send_fec(vorl_packetizer_t* p, vorl_alfec_param_t* param) {
    webrtc_rtp_ins* ins = webrtc_rtp_of(p);
    if (!ins) return VORL_ENOTINITED;
    // With no encoder yet, the parameters are not stored. fec_enable_encode later starts from the
    // defaults instead.
    return ins->fec_encoder ? ins->fec_encoder->set_param(param) : VORL_OK;
}

s32 webrtc_rtp_enable_send_fec(vorl_packetizer_t* p, BOOL32 enable) {
    webrtc_rtp_ins* ins = webrtc_rtp_of(p);
    if (!ins) return VORL_ENOTINITED;
    // Disabling below stops and resets the encoder but keeps it allocated. A later enable
    // therefore returns early and applies no defaults.
    if (enable) return ins->fec_enable_encode();
    if (ins->fec_encoder) {
        if (ins->fec_encoder->is_started()) ins->fec_encoder->stop();
        ins->fec_encoder->reset();
    }
    return VORL_OK;
}

s32 webrtc_rtp_enable_recv_fec(vorl_packetizer_t* p, BOOL32 enable) {
    webrtc_rtp_ins* ins = webrtc_rtp_of(p);
    if (!ins) return VORL_ENOTINITED;
    // The decoder is created even when disabling, so later state queries and enables find an
    // object.
    s32 ret = ins->fec_enable_decode();
    if (ret != VORL_OK) return ret;
    // Enabling only makes sure the decoder exists; it is not started here.
    if (!enable && ins->fec_decoder->is_started()) ins->fec_decoder->stop();
    return VORL_OK;
}

s32 webrtc_rtp_get_send_fec_state(vorl_packetizer_t* p, vorl_send_fec_status_t* state) {
    if (!p || !state) return VORL_EPARAM;
    webrtc_rtp_ins* ins = webrtc_rtp_of(p);
    if (!ins) return VORL_ENOTINITED;
    if (ins->fec_encoder) return ins->fec_encoder->get_send_fec_state(state);
    // With no encoder, only receiver_nums is written. The caller's other fields stay as they were.
    state->receiver_nums = 0;
    return VORL_OK;
}

s32 webrtc_rtp_get_recv_fec_state(vorl_packetizer_t* p, vorl_recv_fec_status_t* state) {
    if (!p || !state) return VORL_EPARAM;
    webrtc_rtp_ins* ins = webrtc_rtp_of(p);
    if (!ins) return VORL_ENOTINITED;
    if (ins->fec_decoder) return ins->fec_decoder->get_recv_fec_state(state);
    // With no decoder, only these two fields are written.
    state->is_started = 0;
    state->max_decode_delay = 0;
    return VORL_OK;
}

// ---- receivers and network status ----

s32 webrtc_rtp_ins::get_send_receivers(u32* number, vorl_send_receiver_t* table) {
    // Also called every FEC policy update by webrtc_rtp_process_send_timers, with a table of 1024
    // entries.
    if (!number || !table) return VORL_EPARAM;
    if (handle() < 0) return VORL_ENOTINITED;
    webrtc_rtp_channel c = get_channel();
    if (!c) return VORL_ENOTINITED;
    std::vector<webrtc::VorlSendReceiver> receivers;
    // The channel reference is returned as soon as the engine's list is copied into the vector.
    s32 ret = c.base->GetSendRcvInfo(receivers);
    put_channel(c);
    if (ret != 0) return -1;
    u32 count = static_cast<u32>(receivers.size());
    // A short table gets the needed count in *number and VORL_ESMALLBUF, with no partial fill.
    if (*number < count) {
        *number = count;
        return VORL_ESMALLBUF;
    }
    for (u32 i = 0; i < count; ++i) {
        table[i].ssrc = receivers[i].ssrc;
        table[i].capability = receivers[i].capability;
        table[i].fraction_lost = receivers[i].fractionLost;
        table[i].rtt_received = receivers[i].rttReceived ? TRUE : FALSE;
        table[i].avg_rtt = receivers[i].avgRTT;
    }
    *number = count;
    return VORL_OK;
}

s32 webrtc_rtp_get_send_receivers(vorl_packetizer_t* p, u32* number, vorl_send_receiver_t* table) {
    webrtc_rtp_ins* ins = webrtc_rtp_of(p);
    if (!number || !table) return VORL_EPARAM;
    if (!ins) return VORL_ENOTINITED;
    return ins->get_send_receivers(number, table);
}

u32 webrtc_rtp_loss_percent(u8 fraction_lost) {
    // The engine's fraction is scaled against 255. For example, 255 gives 100, 128 gives 12800/255
    // = 50, and 1 gives 0.
    u32 percent = static_cast<u32>(fraction_lost) * 100 / 255;
    // So that any loss shows up, a non-zero fraction that rounds down to 0 reports 1 percent.
    return percent == 0 && fraction_lost != 0 ? 1 : percent;
}

s32 webrtc_rtp_get_recv_network_status(vorl_packetizer_t* p, vorl_network_status_t* status) {
    webrtc_rtp_ins* ins = webrtc_rtp_of(p);
    if (!status) return VORL_EPARAM;
    if (!ins) return VORL_ENOTINITED;
    webrtc_rtp_channel c = ins->get_channel();
    if (!c) return VORL_ENOTINITED;
    u8 fraction = 0;
    u32 jitter = 0, rtt = 0;
    // Only the loss fraction and the jitter are asked for; the other outputs are passed as null.
    s32 ret = c.base->GetRTPStatistics(&fraction, nullptr, nullptr, &jitter, nullptr);
    // The round-trip time comes from whichever of the video or voice channel the channel holds.
    if (ret >= 0) ret = c.video ? c.video->GetProbeRtt(&rtt) : c.voice->GetProbeRtt(&rtt);
    u32 jb_bytes = 0, jb_ms = 0;
    // Only video has a jitter buffer to report.
    if (ret >= 0 && c.video) ret = c.video->GetJitterBufferStatus(&jb_bytes, &jb_ms);
    ins->put_channel(c);
    // Any failing step reports VORL_ENOTINITED and leaves *status unwritten.
    if (ret < 0) return VORL_ENOTINITED;
    status->fraction_lost = webrtc_rtp_loss_percent(fraction);
    status->jitter = jitter;
    status->rtt = rtt;
    if (c.video) {
        status->jb_ms = jb_ms;
        // Bit 0 of the caller's flag asks for the buffer size in bytes as well.
        if (status->flag & 1) status->jb_size_in_byte = jb_bytes;
    }
    return VORL_OK;
}

// ---- dump ----

void webrtc_rtp_dump_instance(vorl_packetizer_t* p) {
    if (!p) return;
    const vorl_packetizer_configs_t& c = p->configs;
    // The group id field is not assumed to be terminated, so it is copied and given a terminator
    // before %s prints it.
    char group[VORL_SYNC_GROUP_ID_LEN + 1];
    memcpy(group, c.sync_group_id, VORL_SYNC_GROUP_ID_LEN);
    group[VORL_SYNC_GROUP_ID_LEN] = '\0';
    vorl_print("media_type=%u impl_type=webrtc packetizer_type=%u version=%u channel_id=%d\nsend=%d strip=%d "
               "rtcp_status=%d fec_enable=%d min_rtt=%lu oh=20%%\nsync_type=%d, sync_groupid=%s\n",
               c.media_type, c.packetizer_type, c.version, (int)c.channel_id, (int)c.send, (int)c.strip_rtp_ex,
               (int)c.rtcp_status, (int)c.fec_enable, (unsigned long)c.min_rtt, (int)c.sync_type, group);
    webrtc_rtp_ins* ins = webrtc_rtp_of(p);
    if (!ins) return;
    vorl_print("cname:%s\n", ins->cname);
    vorl_print("webrtc rtp instance info: IsAudio=%d\n", (int)ins->IsAudio);
    // A sending instance prints only its send side and returns; every other instance prints the
    // receive side.
    if (c.send) {
        const webrtc_send_rtp_params& s = ins->SendParam;
        vorl_print("\twebrtc send rtp params:\n");
        vorl_print("\t\tPtype=%u NPtype=%u Redtype=%u ssrc=0x%x rtx_ssrc=0x%x\n\t\trtx_ptype=%u rtx_enabled=%d "
                   "enabled=%d lastsn=%d \n",
                   s.Ptype, s.NPtype, s.Redtype, s.ssrc, s.rtx_ssrc, s.rtx_ptype, (int)s.rtx_enabled, (int)s.enabled,
                   (int)s.lastsn);
        vorl_print("\twebrtc send bwe info: enabled=%d\n", (int)ins->bwe_send_cfg.enabled);
        if (ins->bwe_send_cfg.enabled) {
            vorl_print("\t\tmax=%lu min=%lu start=%lu", (unsigned long)ins->bwe_send_cfg.u.send.max_bps,
                       (unsigned long)ins->bwe_send_cfg.u.send.min_bps, (unsigned long)ins->bwe_send_cfg.u.send.start_bps);
            vorl_print("\n");
        }
        vorl_print("\twebrtc send fec info:\n");
        if (ins->fec_encoder) ins->fec_encoder->dump();
        if (!ins->IsAudio) vorl_print("kf rsp cnt(total=%d ratelimit=%d)\n", (int)c.kf_req_cb_cnt, (int)c.kf_req_cb_ratelimit_cnt);
        return;
    }
    const webrtc_recv_rtp_params& r = ins->RecvParam;
    vorl_print("\twebrtc recv rtp params:\n");
    vorl_print("\t\tPtype=%u NPtype=%u Redtype=%u ssrc=0x%x rtx_ssrc=0x%x\n\t\trtx_ptype=%u enabled=%d lastsn=%d "
               "pacts_cur=%u timeout_cnt=%u ",
               r.Ptype, r.NPtype, r.Redtype, r.ssrc, r.rtx_ssrc, r.rtx_ptype, (int)r.enabled, (int)r.lastsn,
               r.average_ts_per_frame, r.timeout_cnt);
    // A non-zero span means the timestamp step per frame is derived automatically; zero means the
    // default mode.
    if (r.auto_pacms_ts_span)
        vorl_print("ts_mode=auto pacts=%u\n", r.auto_pacms_ts_span);
    else
        vorl_print("ts_mode=default\n");
    vorl_print("\tlocal_ssrc=0x%x\n", ins->SendParam.ssrc);
    vorl_print("\twebrtc recv bwe info: enabled=%d\n", (int)ins->bwe_recv_cfg.enabled);
    vorl_print("\twebrtc recv fec info:\n");
    if (ins->fec_decoder) ins->fec_decoder->dump();
    if (!ins->IsAudio) vorl_print("kf req cnt(total=%d ratelimit=%d)\n", (int)c.kf_req_cnt, (int)c.kf_req_ratelimit_cnt);
}
