// "WEBRTC_MEDIA": media stages of the real-time payload types, bound to the engine
// channel of their handle through the engine holder.
#include <stdlib.h>
#include <string.h>

#include <new>

#include "source/common/vorl_log.h"
#include "source/common/vorl_media_types.h"
#include "source/common/vorl_webrtc.h"
#include "source/media/vorl_media_impls.h"
#include "source/media/vorl_media_trace.h"
#include "source/media/webrtc_impl/webrtc_media.h"
#include "source/os/vorl_clock.h"
#include "source/os/vorl_util.h"
#include "webrtc/modules/audio_coding/neteq4/packet.h"
#include "webrtc/modules/video_coding/main/interface/jitter_buffer.h"
#include "webrtc/vorl_engine/vorl_vic.h"
#include "webrtc/vorl_engine/vorl_voc.h"

using webrtc::VorlVic;
using webrtc::VorlVoc;

// Copied into each record at creation. webrtc_media_init may replace it from VORL_AJ_VER, which
// then reaches only records created afterwards.
u32 g_anti_jitter_ver = WEBRTC_AJ_VER_11;

namespace {

// The header extension id that the audio-level indication is turned on with when a sent frame
// carries a level.
constexpr u8 kAudioLevelId = 104;
constexpr int kAudioNackPackets = 300;
// Sleeps taken before each version 10 fetch, with the read lock still held.
constexpr u32 kVideoFetchSleepMs = 20;
constexpr u32 kAudioFetchSleepMs = 10;

// Only the low 16 bits are compared, so upper bits of a type do not change its class.
bool rt_video(u32 t) { u32 low = t & 0xffffu; return low == VORL_MEDIA_H264 || low == VORL_MEDIA_H265; }
// Audio means any supported type that is not video. An unsupported type is neither, so same_class
// is false for it.
bool rt_audio(u32 t) { return is_webrtc_support_media_type(t) && !rt_video(t); }
bool same_class(u32 a, u32 b) { return (rt_video(a) && rt_video(b)) || (rt_audio(a) && rt_audio(b)); }
// Unlike the checks above, this reads only the low 8 bits.
bool core_audio(u32 t) { return vorl_is_audio_type(static_cast<u8>(t & 0xffu)); }

webrtc_media_ins_t* ins_of(vorl_media_t* m) { return m ? static_cast<webrtc_media_ins_t*>(m->priv) : nullptr; }
s32 handle_of(const webrtc_media_ins_t* ins) { return ins->base->options.id; }
// The record's kind comes from its own type: after a switch the stage's options describe
// the new implementation while this record is being let go.
bool is_audio(const webrtc_media_ins_t* ins) { return rt_audio(ins->media_type); }
// Reads the channel member of the union half that the record's own type selects.
bool bound(const webrtc_media_ins_t* ins) {
    return is_audio(ins) ? ins->audio.channel != nullptr : ins->video.channel != nullptr;
}

void drop_packets(webrtc_media_ins_t* ins) {
    for (webrtc::Packet* p : ins->extract_packets) webrtc_delete_packet(p);
    ins->extract_packets.clear();
}

// Gives the record's channel reference back and wakes a fetch still waiting in the
// channel (the packetizer may hold the channel on); the status starts anew.
void destroy_channel(webrtc_media_ins_t* ins) {
    if (!bound(ins)) return;
    const s32 h = handle_of(ins);
    // The pointers and status are cleared before the reference is put back, so the record never
    // names a channel it holds no reference for. The zeroed status is also what a version 11 fetch
    // compares after its wait. Send and receive share this one binding.
    if (is_audio(ins)) {
        ins->audio.channel = nullptr;
        ins->audio.jb = nullptr;
        ins->audio.status = webrtc_audio_status{};
        vorl_put_audio_channel(h);
        vorl_abort_audio_channel(h);
    } else {
        ins->video.channel = nullptr;
        ins->video.jb = nullptr;
        ins->video.status = webrtc_video_status{};
        vorl_put_video_channel(h);
        vorl_abort_video_channel(h);
    }
    drop_packets(ins);
}

// The receive-start values of the video status.
void reset_video_status(webrtc_media_ins_t* ins) {
    if (is_audio(ins)) return;
    webrtc_video_status* s = &ins->video.status;
    s->wait_complete_frame_start = 0;
    s->last_wait_timestamp = 0;
    s->last_wait_complete_frame_time = 0;
    s->check_framerate = TRUE;
    s->check_framerate_start = 0;
    s->is_low_framerate = TRUE;
}

// The channel goes back before the record is deleted, so the holder never keeps a reference for a
// freed record.
void free_record(webrtc_media_ins_t* ins) {
    destroy_channel(ins);
    delete ins;
}

// Value-initialization zeroes the record: both flags FALSE, no channel, status zero, start_seq 0.
// Nothing is bound here; sending binds at start_send and receiving at the first fetch.
s32 webrtc_media_create_instance(vorl_media_t* m, const media_create_cfg_t*) {
    if (!m) return VORL_EPARAM;
    if (m->options.id < 0) return VORL_EPARAM;
    u32 type = m->options.media_type;
    // The range test uses the low 16 bits. A type outside it, or one not supported, gives
    // VORL_ENOTSUPP before anything is allocated.
    if ((type & 0xffffu) > VORL_MEDIA_MAX_PTYPE || !is_webrtc_support_media_type(type)) return VORL_ENOTSUPP;
    auto* ins = new (std::nothrow) webrtc_media_ins_t();
    if (!ins) return VORL_ENOMEMORY;
    ins->base = m;
    ins->media_type = type;
    ins->anti_jitter_ver = g_anti_jitter_ver;
    m->priv = ins;
    m->options.is_audio = rt_audio(type) ? TRUE : FALSE;
    VORL_LOG_INFO(m->log_level, m->options.id, "create media instance: webrtc\n");
    return VORL_OK;
}

s32 webrtc_media_destroy_instance(vorl_media_t* m) {
    webrtc_media_ins_t* ins = ins_of(m);
    if (!ins) return VORL_EPARAM;
    // priv is cleared first so the stage never points at the freed record.
    m->priv = nullptr;
    free_record(ins);
    VORL_LOG_INFO(m->log_level, m->options.id, "create destroy instance: webrtc\n");
    return VORL_OK;
}

s32 webrtc_media_set_nack(vorl_media_t* m, BOOL32 enable) {
    webrtc_media_ins_t* ins = ins_of(m);
    if (!ins) return VORL_EPARAM;
    // Nothing is stored when the stage is not started or not bound; the binding steps read
    // is_resend from the options and apply it then.
    if (!(ins->recv_enabled || ins->send_enabled) || !bound(ins)) return VORL_OK;
    if (is_audio(ins)) {
        ins->audio.channel->SetNACKStatus(enable != 0, kAudioNackPackets);
    } else {
        ins->video.channel->SetNACKStatus(enable != 0);
    }
    return VORL_OK;
}

// While sending on a bound audio channel, the setting goes straight to the channel. Otherwise it
// is kept in the options, which start_send reads back when it binds.
s32 webrtc_media_set_red(vorl_media_t* m, BOOL32 enable, media_red_cfg_t* cfg) {
    webrtc_media_ins_t* ins = ins_of(m);
    if (!ins || !cfg) return VORL_EPARAM;
    if (!is_audio(ins)) return VORL_ENOTSUPP;
    if (ins->send_enabled && bound(ins))
        return ins->audio.channel->SetFECStatus(enable != 0, static_cast<int>(cfg->red_ptype)) != 0 ? VORL_EUNDEF : VORL_OK;
    m->options.is_red = enable;
    m->options.red_ptype = cfg->red_ptype;
    return VORL_OK;
}

s32 webrtc_media_set_red_count(vorl_media_t* m, u32 count) {
    webrtc_media_ins_t* ins = ins_of(m);
    if (!ins) return VORL_EPARAM;
    // The count is stored before the kind check, so a video stage keeps it while reporting
    // VORL_ENOTSUPP.
    m->options.red_count = count;
    if (!is_audio(ins)) return VORL_ENOTSUPP;
    if (ins->send_enabled && bound(ins))
        return ins->audio.channel->SetFECCount(static_cast<int>(count)) != 0 ? VORL_EUNDEF : VORL_OK;
    return VORL_OK;
}

s32 webrtc_media_set_uep(vorl_media_t* m, BOOL32) { return m ? VORL_OK : VORL_EPARAM; }

s32 webrtc_media_set_send_mtu(vorl_media_t* m, u16 mtu) {
    webrtc_media_ins_t* ins = ins_of(m);
    if (!ins) return VORL_EPARAM;
    // The MTU is stored first, so an unbound stage keeps it for start_send while reporting
    // VORL_EUNDEF.
    m->options.mtu = mtu;
    if (!bound(ins)) return VORL_EUNDEF;
    s32 ret = is_audio(ins) ? ins->audio.channel->SetMaxTransferUnit(mtu) : ins->video.channel->SetMaxTransferUnit(mtu);
    return ret != 0 ? VORL_EUNDEF : VORL_OK;
}

s32 webrtc_media_set_send_overhead(vorl_media_t* m, u8 overhead) {
    webrtc_media_ins_t* ins = ins_of(m);
    if (!ins) return VORL_EPARAM;
    // Unlike the MTU, the overhead is not stored, so it must be set again after each binding.
    if (!bound(ins)) return VORL_EUNDEF;
    s32 ret = is_audio(ins) ? ins->audio.channel->SetTransportOverhead(false, false, 0, overhead)
                            : ins->video.channel->SetTransportOverhead(false, false, 0, overhead);
    return ret != 0 ? VORL_EUNDEF : VORL_OK;
}

u32 webrtc_media_get_send_start_ts(vorl_media_t* m) {
    webrtc_media_ins_t* ins = ins_of(m);
    // Returns 0 when there is no record or no channel.
    if (!ins || !bound(ins)) return 0;
    return is_audio(ins) ? ins->audio.channel->StartTimestamp() : ins->video.channel->StartTimestamp();
}

s32 webrtc_media_set_send_start_ts(vorl_media_t* m, u32 ts) {
    webrtc_media_ins_t* ins = ins_of(m);
    if (!ins) return VORL_EPARAM;
    // Only audio channels take a start timestamp; for video, or without a channel, the call
    // succeeds and does nothing.
    if (!is_audio(ins) || !bound(ins)) return VORL_OK;
    return ins->audio.channel->SetStartTimestamp(ts);
}

s32 webrtc_media_set_send_seq_number(vorl_media_t* m, u16 seq) {
    webrtc_media_ins_t* ins = ins_of(m);
    if (!ins) return VORL_EPARAM;
    // start_seq is kept even when it is not applied, and the dump prints it.
    ins->start_seq = seq;
    if (!is_audio(ins) || !bound(ins)) return VORL_OK;
    return ins->audio.channel->SetSequenceNumber(seq);
}

void log_sync_step(vorl_media_t* m, const char* what, u32 value, s32 ret) {
    const vorl_media_options_t* o = &m->options;
    if (ret == VORL_OK) {
        VORL_LOG_INFO(m->log_level, o->id, "[h=%d] sync set send %s to 0x%x succceed\n", o->id, what, value);
    } else {
        VORL_LOG_WARNING(m->log_level, o->id, "[h=%d] sync set send %s to 0x%x failed with %d\n", o->id, what, value, ret);
    }
}

// Binds the record to the handle's channel of its kind (creating it when the packetizer
// has not yet): VORL_ENOMEMORY without a channel, VORL_EUNDEF when it has no buffer.
s32 bind_send_channel(webrtc_media_ins_t* ins) {
    vorl_media_t* m = ins->base;
    const s32 h = m->options.id;
    // The kind comes from the low 8 bits of the options' type and is written back to is_audio. On
    // failure the record stays unbound and any reference taken is given back.
    if (core_audio(m->options.media_type)) {
        m->options.is_audio = TRUE;
        vorl_create_audio_channel(h, m->options.send);
        VorlVoc* channel = vorl_get_audio_channel(h);
        if (!channel) return VORL_ENOMEMORY;
        if (!channel->GetPacketBuffer()) {
            vorl_put_audio_channel(h);
            return VORL_EUNDEF;
        }
        ins->audio.channel = channel;
        ins->audio.jb = channel->GetPacketBuffer();
    } else {
        m->options.is_audio = FALSE;
        vorl_create_video_channel(h, m->options.send);
        VorlVic* channel = vorl_get_video_channel(h);
        if (!channel) return VORL_ENOMEMORY;
        if (!channel->jitter_buffer()) {
            vorl_put_video_channel(h);
            return VORL_EUNDEF;
        }
        ins->video.channel = channel;
        ins->video.jb = channel->jitter_buffer();
    }
    return VORL_OK;
}

// Returns at once when already sending and bound. Otherwise the old binding is let go first, so
// repeated starts never stack holder references. After binding, red, red count, sync, NACK, UEP
// and MTU are applied from the options; their failures are only logged and the start still
// succeeds.
s32 webrtc_media_start_send(vorl_media_t* m) {
    webrtc_media_ins_t* ins = ins_of(m);
    if (!ins) return VORL_EPARAM;
    vorl_media_options_t* o = &m->options;
    if (ins->send_enabled == TRUE && bound(ins)) return VORL_OK;
    if ((o->media_type & 0xffffu) > VORL_MEDIA_MAX_PTYPE) return VORL_ENOTINITED;
    destroy_channel(ins);
    s32 ret = bind_send_channel(ins);
    if (ret != VORL_OK) return ret;
    ins->send_enabled = TRUE;
    if (is_audio(ins)) {
        media_red_cfg_t red{o->red_ptype};
        ret = webrtc_media_set_red(m, o->is_red, &red);
        if (ret != VORL_OK) VORL_LOG_WARNING(m->log_level, o->id, "set send red to %d failed with %d\n", o->is_red, ret);
        ret = webrtc_media_set_red_count(m, o->red_count);
        if (ret != VORL_OK)
            VORL_LOG_WARNING(m->log_level, o->id, "set send red count to %d failed with %d\n", o->red_count, ret);
        if (o->sync_type == VORL_SYNC_TYPE_SSRCTS) {
            // Audio senders of one sync group start at equal timestamps and numbers.
            u32 hash = vorl_bkdr_hash(o->sync_group_id);
            // The start timestamp takes the whole hash and the sequence number its low 16 bits: a
            // hash of 0x12345678 gives 0x12345678 and 0x5678.
            log_sync_step(m, "start_ts", hash, webrtc_media_set_send_start_ts(m, hash));
            log_sync_step(m, "seqnumber", hash & 0xffffu, webrtc_media_set_send_seq_number(m, static_cast<u16>(hash)));
        }
    }
    ret = webrtc_media_set_nack(m, o->is_resend);
    if (ret != VORL_OK) VORL_LOG_WARNING(m->log_level, o->id, "set send nack to %d failed with %d\n", o->is_resend, ret);
    webrtc_media_set_uep(m, o->send_uep);
    ret = webrtc_media_set_send_mtu(m, o->mtu);
    if (ret != VORL_OK) VORL_LOG_WARNING(m->log_level, o->id, "set send mtu to %d failed with %d\n", o->mtu, ret);
    return VORL_OK;
}

// The channel is shared by both halves, so stopping send also unbinds receiving; a later fetch
// binds again because recv_enabled stays TRUE.
s32 webrtc_media_stop_send(vorl_media_t* m) {
    webrtc_media_ins_t* ins = ins_of(m);
    if (!ins) return VORL_EPARAM;
    if (ins->send_enabled || bound(ins)) {
        destroy_channel(ins);
        ins->send_enabled = FALSE;
    }
    return VORL_OK;
}

// send_enabled stays: the next frame fails until sending is started again.
s32 webrtc_media_reset_send(vorl_media_t* m) {
    webrtc_media_ins_t* ins = ins_of(m);
    if (!ins) return VORL_EPARAM;
    // The next app_send returns VORL_ENOTINITED because the record is unbound, while start_send
    // sees it unbound and binds again.
    destroy_channel(ins);
    return VORL_OK;
}

// Nothing is bound here; the first fetch binds the channel the packetizer made.
s32 webrtc_media_start_recv(vorl_media_t* m) {
    webrtc_media_ins_t* ins = ins_of(m);
    if (!ins) return VORL_EPARAM;
    drop_packets(ins);
    ins->recv_enabled = TRUE;
    return VORL_OK;
}

s32 webrtc_media_stop_recv(vorl_media_t* m) {
    webrtc_media_ins_t* ins = ins_of(m);
    if (!ins) return VORL_EPARAM;
    // Also unbinds the send half, so app_send fails with VORL_ENOTINITED until start_send, which
    // rebinds because the record is unbound.
    if (ins->recv_enabled || bound(ins)) {
        drop_packets(ins);
        destroy_channel(ins);
        ins->recv_enabled = FALSE;
        reset_video_status(ins);
    }
    return VORL_OK;
}

// recv_enabled stays: the next fetch binds the channel again.
s32 webrtc_media_reset_recv(vorl_media_t* m) {
    webrtc_media_ins_t* ins = ins_of(m);
    if (!ins) return VORL_EPARAM;
    destroy_channel(ins);
    reset_video_status(ins);
    return VORL_OK;
}

// Received packets reach the channel through the packetizer.
s32 webrtc_media_recv(vorl_media_t* m, vorl_pkt_t*, u32) { return m ? VORL_OK : VORL_EPARAM; }

// The frame's kind must match the stage's is_audio, and a video frame must also carry exactly the
// stage's type, or the call returns VORL_ECONFLICT. The payload starts data_prelen bytes into
// data.
s32 webrtc_media_app_send(vorl_media_t* m, vorl_frame_t* frame, u32) {
    webrtc_media_ins_t* ins = ins_of(m);
    if (!ins || !frame || frame->data_size == 0) return VORL_EPARAM;
    const u8 type = static_cast<u8>(frame->media_type);
    bool audio;
    if (vorl_is_audio_type(type)) {
        audio = true;
    } else if (vorl_is_video_type(type)) {
        audio = false;
    } else {
        VORL_LOG_ERROR(m->log_level, m->options.id, "unsupport media type %d\n", static_cast<int>(frame->media_type));
        return VORL_ENOTSUPP;
    }
    if (!ins->send_enabled || !bound(ins)) {
        vorl_print_error("webrtc media send fail h=%d enable=%d\n", m->options.id, ins->send_enabled);
        return VORL_ENOTINITED;
    }
    if (audio != (m->options.is_audio != 0)) return VORL_ECONFLICT;
    const u8* data = frame->data + frame->data_prelen;
    s32 ret;
    if (audio) {
        VorlVoc* channel = ins->audio.channel;
        webrtc::FrameType kind = webrtc::kAudioFrameSpeech;
        // A frame with a level turns the indication on and is sent as speech when V is 1,
        // non-speech otherwise; a frame without a level is sent as speech.
        if (frame->param.audio.include_audio_level) {
            channel->SetAudioLevelIndicationStatus(true, kAudioLevelId);
            channel->SetAudioLevel(frame->param.audio.audio_level);
            kind = frame->param.audio.V == 1 ? webrtc::kAudioFrameSpeech : webrtc::kAudioFrameNonSpeech;
        }
        ret = channel->SendOutgoingData(frame->capture_ts, frame->capture_ms, data, frame->data_size,
                                        webrtc::kActiveNormalEncoded, kind);
    } else {
        if (frame->media_type != m->options.media_type) return VORL_ECONFLICT;
        // The checksum goes to the channel only when it is marked both present and valid.
        const u16* csum = frame->csum_valid && frame->has_csum ? &frame->csum : nullptr;
        ret = ins->video.channel->SendOutgoingData(frame->capture_ts, frame->capture_ms, data, frame->data_size, csum,
                                                   frame->param.video.key_frame ? webrtc::kVideoFrameKey
                                                                                : webrtc::kVideoFrameDelta);
    }
    return ret != 0 ? VORL_EUNDEF : VORL_OK;
}

// Entered with the stage's write lock held; a switch lets it go around the new
// selection and takes it back.
s32 webrtc_media_set_send_ptype(vorl_media_t* m, u32 ptype, u32, s32) {
    webrtc_media_ins_t* ins = ins_of(m);
    if (!ins) return VORL_EPARAM;
    vorl_media_options_t* o = &m->options;
    if (ptype == o->media_type) return VORL_OK;
    // A type of the same class only retypes the record and the options; the channel stays bound.
    if ((ptype & 0xffu) <= VORL_MEDIA_MAX_PTYPE && is_webrtc_support_media_type(ptype & 0xffu) &&
        same_class(ptype, ins->media_type)) {
        ins->media_type = ptype;
        o->media_type = ptype;
        return VORL_OK;
    }
    VORL_LOG_INFO(m->log_level, o->id, "switch send media impl: h=%d pt(old=%u new=%u)\n", o->id, o->media_type,
                  ptype & 0xffu);
    // The lock is released around creating the new implementation and starting its send. The old
    // record is freed only after the write lock is back, so no read-locked fetch is still inside
    // it. A VORL_ECONFLICT from the creation is reported as success.
    SDL_RwlockUnlock(m->rwlock);
    o->media_type = ptype;
    s32 ret = media_create_instance_impl(m);
    if (ret != VORL_OK) {
        SDL_RwlockWrlock(m->rwlock);
        VORL_LOG_ERROR(m->log_level, o->id, "create new instance fail %ld\n", static_cast<long>(ret));
        return ret == VORL_ECONFLICT ? VORL_OK : ret;
    }
    // send_enabled is read from the old record, which still exists at this point.
    if (ins->send_enabled) media_start_send(m);
    SDL_RwlockWrlock(m->rwlock);
    free_record(ins);
    return VORL_OK;
}

s32 webrtc_media_set_recv_avsync(vorl_media_t*, vorl_media_t* video, vorl_media_t* audio) {
    return webrtc_avsync_channels(video ? video->options.id : -1, audio ? audio->options.id : -1);
}

// Policies 1 to 4 map to the engine's policies and any other value maps to unknown. Only a bound,
// receiving video stage applies it; otherwise the call succeeds and the options are read again
// when the fetch binds.
s32 webrtc_media_set_recv_maxdelay(vorl_media_t* m, u8 policy, u32 softlimit, u32 hardlimit) {
    webrtc_media_ins_t* ins = ins_of(m);
    if (!ins) return VORL_EPARAM;
    if (!ins->recv_enabled || is_audio(ins) || !bound(ins)) return VORL_OK;
    webrtc::VorlMaxDelayPolicy p = webrtc::kMaxDelayUnknown;
    switch (policy) {
    case 1: p = webrtc::kMaxDelayQuality; break;
    case 2: p = webrtc::kMaxDelayQualityDisableAvs; break;
    case 3: p = webrtc::kMaxDelaySpeed; break;
    case 4: p = webrtc::kMaxDelayBalance; break;
    default: break;
    }
    ins->video.channel->SetMaximumE2eDelay(p, softlimit, hardlimit);
    return VORL_OK;
}

// Reports FALSE for audio, for an unbound record, or for a stage that is not receiving.
s32 webrtc_media_get_recv_frame(vorl_media_t* m, BOOL32* has_complete_keyframe) {
    webrtc_media_ins_t* ins = ins_of(m);
    if (!ins || !has_complete_keyframe) return VORL_EPARAM;
    *has_complete_keyframe = FALSE;
    if (ins->recv_enabled && !is_audio(ins) && bound(ins))
        *has_complete_keyframe = ins->video.channel->HasCompleteKeyFrame() ? TRUE : FALSE;
    return VORL_OK;
}

// Any value is stored: the fetch reads 0 as 11 and fails with VORL_ENOTSUPP for anything but 10 or
// 11. The version 10 timestamp fix is set only when the channel binds, so a later change does not
// reach it.
s32 set_anti_jitter_algorithm(vorl_media_t* m, u32 version) {
    webrtc_media_ins_t* ins = ins_of(m);
    if (!ins) return VORL_EPARAM;
    vorl_print("change anti jitter version from %d to %d\n", ins->anti_jitter_ver, version);
    ins->anti_jitter_ver = version;
    return VORL_OK;
}

void webrtc_media_dump_instance(vorl_media_t* m) {
    webrtc_media_ins_t* ins = ins_of(m);
    if (!ins) return;
    const vorl_media_options_t* o = &m->options;
    vorl_print("media info --------------------------------\n");
    vorl_print("id=%d send=%d media_type=%u impl_type=webrtc bitrate=%u max_bitrate=%u max_frame_rate=%u "
               "max_frame_size=%u\naudio=%d rtx=%d red(enable=%d count=%lu) uep=%d\nmax_delay(policy=%lu "
               "softlimit=%lu hardlimit=%lu) mtu=%d postprocess=0x%x\nsync_type=%u sync_groupid=%s\n",
               o->id, o->send, o->media_type, o->media_bitrate, o->max_bitrate, o->max_frame_rate, o->max_frame_size,
               o->is_audio, o->is_resend, o->is_red, static_cast<unsigned long>(o->red_count), o->send_uep,
               static_cast<unsigned long>(o->max_delay_policy), static_cast<unsigned long>(o->max_delay_softlimit),
               static_cast<unsigned long>(o->max_delay_hardlimit), o->mtu, o->postprocess_flag, o->sync_type,
               o->sync_group_id);
    if (!o->is_audio) vorl_print("video resolution: %hu x %hu high_profile=%d\n", o->video_width, o->video_height, o->high_profile);
    vorl_print("send=%d recv=%d send_freq=%d recv_freq=%d ts_mod=%d pacms=%d pacts=%u start_ts=0x%x start_seq=0x%x\n",
               ins->send_enabled, ins->recv_enabled, o->freq, ins->recv_feq, o->ts_mode, o->pacms, o->pacts,
               webrtc_media_get_send_start_ts(m), ins->start_seq);
    vorl_print("anti_jitter_ver=%d\n", ins->anti_jitter_ver);
    if (!o->is_audio) {
        if (o->send)
            vorl_print("keyframe send cnt = %d\n", o->keyframe_send_cnt);
        else
            vorl_print("keyframe recv cnt = %d\n", m->statis.recv_keyframes);
    }
}

// The received payload type left this stage's class: the stage goes to the
// implementation of the new type. Entered and left with the read lock held.
s32 switch_recv(vorl_media_t* m, webrtc_media_ins_t* ins, u32 pt) {
    vorl_media_options_t* o = &m->options;
    VORL_LOG_INFO(m->log_level, o->id, "switch recv media impl: h=%d pt(old=%u new=%u)\n", o->id, o->media_type, pt);
    // The channel is let go before unlocking. After a failed creation the record is left unbound,
    // and a later fetch binds it again.
    destroy_channel(ins);
    // Read now because the record is deleted before receiving restarts on its replacement.
    const BOOL32 was_receiving = ins->recv_enabled;
    SDL_RwlockUnlock(m->rwlock);
    o->media_type = pt;
    s32 ret = media_create_instance_impl(m);
    if (ret != VORL_OK) {
        // The record stays the stage's: it is freed only once another one replaced it.
        SDL_RwlockRdlock(m->rwlock);
        VORL_LOG_ERROR(m->log_level, o->id, "create new instance fail %ld\n", static_cast<long>(ret));
        return ret;
    }
    delete ins;
    // app_recv compares the class of later payload types against this one.
    o->last_media_type = pt;
    if (was_receiving) media_start_recv(m);
    // Red is set off then on with the new type as its red type, and NACK off then on, through the
    // stage's dispatch functions.
    if (o->is_red) {
        media_red_cfg_t red{pt};
        media_set_red(m, FALSE, &red);
        media_set_red(m, TRUE, &red);
    }
    if (o->is_resend) {
        media_set_nack(m, FALSE);
        media_set_nack(m, TRUE);
    }
    media_set_uep(m, o->send_uep);
    SDL_RwlockRdlock(m->rwlock);
    // VORL_ECONFLICT tells the caller that this call delivered no frame although the switch
    // succeeded.
    return VORL_ECONFLICT;
}

// Binds the receive half to the channel the packetizer made, under the write lock
// (taken for this step only). VORL_ENOTINITED while there is none.
s32 bind_recv_channel(vorl_media_t* m, webrtc_media_ins_t* ins) {
    // A read lock cannot be upgraded, so it is dropped before the write lock is taken. A writer
    // may replace the record in that gap, hence the priv check.
    SDL_RwlockUnlock(m->rwlock);
    SDL_RwlockWrlock(m->rwlock);
    s32 ret = VORL_OK;
    if (m->priv != ins) {
        ret = VORL_ECONFLICT;  // the stage moved on meanwhile
    } else if (!bound(ins)) {
        const s32 h = m->options.id;
        if (is_audio(ins)) {
            VorlVoc* channel = vorl_get_audio_channel(h);
            if (channel) {
                ins->audio.channel = channel;
                ins->audio.jb = channel->GetPacketBuffer();
            }
        } else {
            VorlVic* channel = vorl_get_video_channel(h);
            if (channel) {
                ins->video.channel = channel;
                ins->video.jb = channel->jitter_buffer();
                // Set only for version 10 records, and only at binding time.
                if (ins->anti_jitter_ver == WEBRTC_AJ_VER_10) ins->video.jb->FixErrorTs(true);
            }
        }
        if (!bound(ins)) {
            ret = VORL_ENOTINITED;
        } else {
            vorl_media_options_t* o = &m->options;
            // Both settings were skipped while unbound, so they are applied from the options now;
            // failures are only logged.
            s32 r = webrtc_media_set_nack(m, o->is_resend);
            if (r != VORL_OK) VORL_LOG_WARNING(m->log_level, o->id, "set recv nack to %d failed with %d\n", o->is_resend, r);
            r = webrtc_media_set_recv_maxdelay(m, o->max_delay_policy, o->max_delay_softlimit, o->max_delay_hardlimit);
            if (r != VORL_OK)
                VORL_LOG_WARNING(m->log_level, o->id, "set recv maxdelay(policy=%u softlimit=%lu hardlimit=%lu) failed with %d\n",
                                 o->max_delay_policy, static_cast<unsigned long>(o->max_delay_softlimit),
                                 static_cast<unsigned long>(o->max_delay_hardlimit), r);
        }
    }
    SDL_RwlockUnlock(m->rwlock);
    SDL_RwlockRdlock(m->rwlock);
    return ret;
}

// Entered with the stage's read lock held (the pace task's fetch).
s32 webrtc_media_app_recv(vorl_media_t* m, vorl_frame_t** frame, u32) {
    webrtc_media_ins_t* ins = ins_of(m);
    if (!ins || !frame) return VORL_EPARAM;
    vorl_media_options_t* o = &m->options;
    const u32 pt = media_entry_recv_ptype(m) & 0xffu;
    // Above 127 no packet has named a type yet: nothing to switch to.
    if (pt != o->media_type && pt <= VORL_MEDIA_MAX_PTYPE) {
        // Class is compared with last_media_type, not the current type. A type of the same class
        // only retypes; any other type switches the implementation, and this call returns what
        // switch_recv returns.
        const u32 last = o->last_media_type & 0xffffu;
        if (is_webrtc_support_media_type(pt) && last <= VORL_MEDIA_MAX_PTYPE && same_class(pt, last)) {
            ins->media_type = pt;
            o->media_type = pt;
        } else {
            return switch_recv(m, ins, pt);
        }
    }
    if (!ins->recv_enabled) {
        VORL_LOG_ERROR(m->log_level, o->id, "handle %d not enable recv while app recv\n", o->id);
        return VORL_ENOTINITED;
    }
    // The binding is lazy: the first fetch after start_recv, or after a reset or a send stop,
    // binds the channel the packetizer made.
    if (!bound(ins)) {
        s32 ret = bind_recv_channel(m, ins);
        if (ret != VORL_OK) return ret;
    }
    u32 version = ins->anti_jitter_ver;
    if (version == 0) version = ins->anti_jitter_ver = WEBRTC_AJ_VER_11;
    if (version == WEBRTC_AJ_VER_11) return is_audio(ins) ? get_audio_frame_v11(ins, frame) : get_video_frame_v11(ins, frame);
    if (version != WEBRTC_AJ_VER_10) return VORL_ENOTSUPP;
    // Version 10 waits with the read lock held, as its pacing was tuned with.
    if (is_audio(ins)) {
        vorl_sleep_ms(kAudioFetchSleepMs);
        return get_audio_frame_v10(ins, frame);
    }
    vorl_sleep_ms(kVideoFetchSleepMs);
    return get_video_frame_v10(ins, frame);
}

// Filled by webrtc_media_init before being registered.
vorl_media_impl_t g_webrtc_template;

}  // namespace

// Requires exactly two digits giving 10 or 11: '10' gives 10, while '09', '1', '011' and '12' give
// 0.
u32 webrtc_parse_aj_ver(const char* text) {
    if (!text || strlen(text) != 2 || text[0] < '0' || text[0] > '9' || text[1] < '0' || text[1] > '9') return 0;
    u32 v = static_cast<u32>((text[0] - '0') * 10 + (text[1] - '0'));
    return v == WEBRTC_AJ_VER_10 || v == WEBRTC_AJ_VER_11 ? v : 0;
}

void webrtc_delete_packet(webrtc::Packet* packet) { delete packet; }

// An operation of the template with its entry and exit lines, as internal functions
// have them; a failure's error line is the dispatch function's.
#define WEBRTC_MEDIA_TRACED(op)                                   \
    [](vorl_media_t* m, auto... args) -> s32 {                    \
        media_trace trace = media_trace_of(m, #op, __LINE__);     \
        return trace.exit_line(op(m, args...));                   \
    }

// Each operation is wrapped in a traced lambda; the two whose results are not status codes trace
// VORL_OK and return their own value. The template is registered before VORL_AJ_VER is read, and
// an unreadable value keeps the default.
s32 webrtc_media_init(void) {
    g_webrtc_template.instance.name = "WEBRTC_MEDIA";
    vorl_atomic_set(&g_webrtc_template.instance.ref, 1);
    vorl_media_ops_t* ops = &g_webrtc_template.ops;
    ops->create = WEBRTC_MEDIA_TRACED(webrtc_media_create_instance);
    ops->destroy = WEBRTC_MEDIA_TRACED(webrtc_media_destroy_instance);
    ops->start_send = WEBRTC_MEDIA_TRACED(webrtc_media_start_send);
    ops->stop_send = WEBRTC_MEDIA_TRACED(webrtc_media_stop_send);
    ops->reset_send = WEBRTC_MEDIA_TRACED(webrtc_media_reset_send);
    ops->start_recv = WEBRTC_MEDIA_TRACED(webrtc_media_start_recv);
    ops->stop_recv = WEBRTC_MEDIA_TRACED(webrtc_media_stop_recv);
    ops->reset_recv = WEBRTC_MEDIA_TRACED(webrtc_media_reset_recv);
    ops->recv = WEBRTC_MEDIA_TRACED(webrtc_media_recv);
    ops->send = WEBRTC_MEDIA_TRACED(webrtc_media_app_send);
    ops->app_recv = WEBRTC_MEDIA_TRACED(webrtc_media_app_recv);
    ops->set_antijitbuf_ver = WEBRTC_MEDIA_TRACED(set_anti_jitter_algorithm);
    ops->set_send_ptype = WEBRTC_MEDIA_TRACED(webrtc_media_set_send_ptype);
    ops->set_nack = WEBRTC_MEDIA_TRACED(webrtc_media_set_nack);
    ops->set_red = WEBRTC_MEDIA_TRACED(webrtc_media_set_red);
    ops->set_red_count = WEBRTC_MEDIA_TRACED(webrtc_media_set_red_count);
    ops->set_uep = WEBRTC_MEDIA_TRACED(webrtc_media_set_uep);
    ops->set_recv_avsync = WEBRTC_MEDIA_TRACED(webrtc_media_set_recv_avsync);
    ops->set_recv_maxdelay = WEBRTC_MEDIA_TRACED(webrtc_media_set_recv_maxdelay);
    ops->get_recv_frame = WEBRTC_MEDIA_TRACED(webrtc_media_get_recv_frame);
    ops->set_send_mtu = WEBRTC_MEDIA_TRACED(webrtc_media_set_send_mtu);
    ops->set_send_overhead = WEBRTC_MEDIA_TRACED(webrtc_media_set_send_overhead);
    ops->get_send_start_timestamp = [](vorl_media_t* m) -> u32 {
        media_trace trace = media_trace_of(m, "webrtc_media_get_send_start_ts", __LINE__);
        u32 ts = webrtc_media_get_send_start_ts(m);
        trace.exit_line(VORL_OK);
        return ts;
    };
    ops->set_send_start_timestamp = WEBRTC_MEDIA_TRACED(webrtc_media_set_send_start_ts);
    ops->set_send_seq_number = WEBRTC_MEDIA_TRACED(webrtc_media_set_send_seq_number);
    ops->dump_instance = [](vorl_media_t* m) {
        media_trace trace = media_trace_of(m, "webrtc_media_dump_instance", __LINE__);
        webrtc_media_dump_instance(m);
        trace.exit_line(VORL_OK);
    };
    // The registration result is returned whatever the environment holds.
    s32 ret = media_register_impl(&g_webrtc_template);
    const char* env = getenv("VORL_AJ_VER");
    if (env) {
        u32 version = webrtc_parse_aj_ver(env);
        if (version) {
            g_anti_jitter_ver = version;
            vorl_print("anti jitter version set to %d\n", version);
        } else {
            VORL_LOG_ERROR(nullptr, 0, "anti jitter version wrongly set to %s\n", env);
        }
    }
    return ret;
}
