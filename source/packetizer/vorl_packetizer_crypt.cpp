// The packetizer's crypt objects: made from the application's crypt configuration,
// read back, removed, and shown in the packetizer dumps.
#include <string.h>

#include "source/common/vorl_layer.h"
#include "source/common/vorl_log.h"
#include "source/packetizer/vorl_packetizer.h"
#include "source/packetizer/vorl_packetizer_trace.h"

namespace {

// The object of the packetizer's own media direction and the one of the feedback that
// travels the other way: a send packetizer protects media with sec_enc, a receive
// packetizer unprotects media with sec_dec.
vorl_sec_t** main_object(vorl_packetizer_t* p, BOOL32 send) { return send ? &p->sec_enc : &p->sec_dec; }
// Whatever `send` is, this slot and the one from main_object are together sec_enc and sec_dec, so
// each direction's pair covers both fields of the packetizer.
vorl_sec_t** feedback_object(vorl_packetizer_t* p, BOOL32 send) { return send ? &p->sec_dec : &p->sec_enc; }

// Destroys both security objects and nulls their slots, so disabling either direction clears
// sec_enc and sec_dec alike; callers hold the writer lock.
void release_locked(vorl_packetizer_t* p, BOOL32 send) {
    vorl_sec_t** objects[] = {main_object(p, send), feedback_object(p, send)};
    for (vorl_sec_t** object : objects) {
        if (*object) sec_destroy_instance(*object);
        *object = nullptr;
    }
}

// True for packet types from VORL_CRYPT_PKT_H235 through VORL_CRYPT_PKT_DTLS inclusive; only a
// feedback channel of such a type gets its own object.
bool names_format(u8 pkt_type) { return pkt_type >= VORL_CRYPT_PKT_H235 && pkt_type <= VORL_CRYPT_PKT_DTLS; }

// Runs under the writer lock. Disabling frees both objects; enabling needs both slots empty,
// builds the media object from the RTP and RTCP channels, copies its settings back into cfg, then
// builds the feedback object if the feedback type calls for one.
s32 _packetizer_enable_crypt(vorl_packetizer_t* p, BOOL32 send, BOOL32 enable, vorl_crypt_channel_cfg_t* cfg) {
    // cfg may be null only when disabling.
    if (!p || (enable && !cfg)) return VORL_EPARAM;
    return vorl_layer_locked(p, true, [&]() -> s32 {
        if (!enable) {
            release_locked(p, send);
            return VORL_OK;
        }
        int h = static_cast<int>(cfg->crypt_rtp.key_cfg.handle);
        u8 rtp = cfg->crypt_rtp.pkt_cfg.pkt_type;
        u8 rtcp = cfg->crypt_rtcp.pkt_cfg.pkt_type;
        u8 rtcp_fb = cfg->crypt_rtcp_fb.pkt_cfg.pkt_type;
        // SRTP on RTP is accepted only with SRTP on RTCP and on feedback as well; a mismatch is
        // refused before any object exists.
        if (rtp == VORL_CRYPT_PKT_SRTP && (rtcp != VORL_CRYPT_PKT_SRTP || rtcp_fb != VORL_CRYPT_PKT_SRTP)) {
            VORL_LOG_ERROR(p->log_level, p->configs.channel_id, "[h=%d]rtp pkt:%d, rtcp pkt:%d, rtcpfb pkt:%d not the same\n",
                           h, rtp, rtcp, rtcp_fb);
            return VORL_EUNDEF;
        }
        vorl_sec_t** main = main_object(p, send);
        vorl_sec_t** feedback = feedback_object(p, send);
        // An enable never replaces an object: the direction must be disabled first, or
        // VORL_ECONFLICT comes back.
        if (*main) {
            VORL_LOG_ERROR(p->log_level, p->configs.channel_id, "[h=%d]rtp rtcp crypt object already exists\n", h);
            return VORL_ECONFLICT;
        }
        if (*feedback) {
            VORL_LOG_ERROR(p->log_level, p->configs.channel_id, "[h=%d]rtcpfb crypt object already exists\n", h);
            return VORL_ECONFLICT;
        }
        vorl_crypt_cfg_t media{cfg->inited, cfg->send, cfg->crypt_rtp, cfg->crypt_rtcp};
        *main = sec_create_instance(&media);
        if (!*main) {
            VORL_LOG_ERROR(p->log_level, p->configs.channel_id, "[h=%d]creat rtp rtcp crypt object failed\n", h);
            return VORL_ENOTSUPP;
        }
        // The security object writes derived settings back into its channels.
        cfg->crypt_rtp = media.crypt_rtp;
        cfg->crypt_rtcp = media.crypt_rtcp;
        if (names_format(rtcp_fb)) {
            // The feedback object runs the opposite way (!cfg->send), and the feedback channel
            // fills both channel slots; the read-back takes its answer from the second slot.
            vorl_crypt_cfg_t fb{cfg->inited, !cfg->send, cfg->crypt_rtcp_fb, cfg->crypt_rtcp_fb};
            *feedback = sec_create_instance(&fb);
            if (!*feedback) {
                // Frees the media object made above too, so a failed enable leaves no half-built
                // pair behind.
                release_locked(p, send);
                return VORL_ENOTSUPP;
            }
        }
        return VORL_OK;
    });
}

// Each channel must bring a caller-owned key buffer of at least VORL_CRYPT_MAX_KEY_LEN bytes; a
// null or shorter buffer is refused before the lock is taken.
bool key_buffer_ok(const vorl_crypt_netchannel_cfg_t& ch) {
    return ch.key_cfg.key && ch.key_cfg.key_len >= VORL_CRYPT_MAX_KEY_LEN;
}

// The body of the read-back; the caller holds the reader lock.
s32 get_crypt_cfg_locked(vorl_packetizer_t* p, BOOL32 send, BOOL32* enable, vorl_crypt_channel_cfg_t* cfg) {
    vorl_sec_t* main = *main_object(p, send);
    vorl_sec_t* feedback = *feedback_object(p, send);
    *enable = main ? TRUE : FALSE;
    // With neither object the result is VORL_ENOTINITED; with a feedback object its read result
    // replaces the media one, and cfg fields change only on a VORL_OK read.
    s32 ret = VORL_ENOTINITED;
    if (main) {
        vorl_crypt_cfg_t media{cfg->inited, cfg->send, cfg->crypt_rtp, cfg->crypt_rtcp};
        ret = sec_get_cfg(main, &media);
        if (ret == VORL_OK) {
            cfg->inited = media.inited;
            cfg->send = media.send;
            cfg->crypt_rtp = media.crypt_rtp;
            cfg->crypt_rtcp = media.crypt_rtcp;
        }
    }
    if (feedback) {
        vorl_crypt_cfg_t fb{cfg->inited, cfg->send, cfg->crypt_rtcp_fb, cfg->crypt_rtcp_fb};
        ret = sec_get_cfg(feedback, &fb);
        if (ret == VORL_OK) cfg->crypt_rtcp_fb = fb.crypt_rtcp;
    }
    return ret;
}

// The public read-back checks all three key buffers and then reads under the reader lock.
s32 packetizer_get_crypt_cfg(vorl_packetizer_t* p, BOOL32 send, BOOL32* enable, vorl_crypt_channel_cfg_t* cfg) {
    if (!p || !enable || !cfg) return VORL_EPARAM;
    if (!key_buffer_ok(cfg->crypt_rtp) || !key_buffer_ok(cfg->crypt_rtcp) || !key_buffer_ok(cfg->crypt_rtcp_fb))
        return VORL_EPARAM;
    return vorl_layer_locked(p, false, [&]() -> s32 { return get_crypt_cfg_locked(p, send, enable, cfg); });
}

// The direction shown follows configs.send, the same choice the enable paths use.
void dump_sec_locked(vorl_packetizer_t* p) {
    vorl_sec_t* main = *main_object(p, p->configs.send);
    vorl_sec_t* feedback = *feedback_object(p, p->configs.send);
    if (main) {
        vorl_print("rtp rtcp enabled:\n");
        sec_dump_cfg(main);
    } else {
        vorl_print("rtp rtcp not enable\n");
    }
    if (feedback) {
        vorl_print("rtcpfb enabled:\n");
        sec_dump_cfg(feedback);
    } else {
        vorl_print("rtcpfb not enable\n");
    }
}

}  // namespace

s32 packetizer_enable_send_crypt(vorl_packetizer_t* p, BOOL32 enable, vorl_crypt_channel_cfg_t* cfg) {
    return PKTZ_TRACED(p, [&]() -> s32 {
        return _packetizer_enable_crypt(p, TRUE, enable, cfg);
    });
}

s32 packetizer_enable_recv_crypt(vorl_packetizer_t* p, BOOL32 enable, vorl_crypt_channel_cfg_t* cfg) {
    return PKTZ_TRACED(p, [&]() -> s32 {
        return _packetizer_enable_crypt(p, FALSE, enable, cfg);
    });
}

s32 packetizer_get_send_crypt_cfg(vorl_packetizer_t* p, BOOL32* enable, vorl_crypt_channel_cfg_t* cfg) {
    return PKTZ_TRACED(p, [&]() -> s32 {
        return packetizer_get_crypt_cfg(p, TRUE, enable, cfg);
    });
}

s32 packetizer_get_recv_crypt_cfg(vorl_packetizer_t* p, BOOL32* enable, vorl_crypt_channel_cfg_t* cfg) {
    return PKTZ_TRACED(p, [&]() -> s32 {
        return packetizer_get_crypt_cfg(p, FALSE, enable, cfg);
    });
}

// Passing TRUE still frees both objects, since release_locked clears sec_enc and sec_dec for
// either direction.
void packetizer_release_crypt(vorl_packetizer_t* p) {
    vorl_layer_locked(p, true, [&]() -> s32 {
        release_locked(p, TRUE);
        return VORL_OK;
    });
}

void packetizer_dump_sec(vorl_packetizer_t* p) {
    vorl_layer_locked(p, false, [&]() -> s32 {
        dump_sec_locked(p);
        return VORL_OK;
    });
}

// The header, the crypt dump and the instance dump each take the reader lock separately, so a
// writer may run between them.
void packetizer_dump_instance(vorl_packetizer_t* p) {
    if (!p) return;
    vorl_layer_locked(p, false, [&]() -> s32 {
        vorl_print("packetizer info --------------------------------\n");
        vorl_print("encrypt info:\n");
        return VORL_OK;
    });
    packetizer_dump_sec(p);
    vorl_layer_locked(p, false, [&]() -> s32 {
        if (p->ops.dump_instance) p->ops.dump_instance(p);
        return VORL_OK;
    });
}

// The crypt read-back for the bandwidth probe, which holds the reader lock already.
s32 packetizer_get_send_crypt_cfg_locked(vorl_packetizer_t* p, BOOL32* enable, vorl_crypt_channel_cfg_t* cfg) {
    // Skips the lock and the key-buffer check of packetizer_get_send_crypt_cfg;
    // packetizer_try_increase_bw calls it under its reader lock and supplies full-size key buffers
    // itself.
    return PKTZ_TRACED(p, [&]() -> s32 {
        return get_crypt_cfg_locked(p, TRUE, enable, cfg);
    });
}
