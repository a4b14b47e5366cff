// The receive callbacks the receiver installs in its instance. The frame callback hands
// each delivered frame to the application as the receiver's persistent frame header;
// the packet callback lets every packet go on.
#include <string.h>

#include "binding/ombrix_compatible/zavvorlaneimpl.h"
#include "source/common/vorl_media_types.h"
#include "source/os/vorl_rwlock_guard.h"

s32 frame_wrapper_cb(vorl_frame_t* frame, void* context) {
    auto* receiver = static_cast<CZavMediaRcvImpl*>(context);
    vorlane_recv_cb_wrapper* st = receiver ? receiver->State() : nullptr;
    if (!st || !frame) return VORL_EPARAM;
    PFRAMEPROC callback;
    uintptr_t callback_ctx;
    {
        vorl_rwlock_guard lock(st->rwlock, vorl_rwlock_guard::read);
        callback = st->frame_cb;
        callback_ctx = st->frame_ctx;
    }
    if (!callback) return VORL_OK;
    // Frames of one instance are delivered by one task at a time.
    FRAMEHDR& hdr = st->cache_frame;
    hdr.m_byMediaType = static_cast<u8>(frame->media_type);
    hdr.m_pData = frame->data;
    hdr.m_dwPreBufSize = 0;
    hdr.m_dwDataSize = frame->data_size;
    hdr.m_dwFrameID = frame->frame_id;
    hdr.m_dwTimeStamp = frame->capture_ts;
    hdr.m_qwCaptureMs = frame->capture_ms;
    hdr.m_dwSSRC = frame->source_id;
    if (vorl_is_audio_type(static_cast<u8>(frame->media_type))) {
        hdr.m_tAudioParam.m_bIncludeAudioLevel = frame->param.audio.include_audio_level;
        hdr.m_tAudioParam.m_bV = frame->param.audio.V;
        hdr.m_tAudioParam.m_byAudioLevel = frame->param.audio.audio_level;
        hdr.m_tAudioParam.m_byAudioMode = frame->param.audio.audio_mode;
        hdr.m_tAudioParam.m_nPacMs = frame->param.audio.pacms;
    } else {
        hdr.m_tVideoParam.m_bKeyFrame = frame->param.video.key_frame;
        hdr.m_tVideoParam.m_wVideoWidth = frame->param.video.width;
        hdr.m_tVideoParam.m_wVideoHeight = frame->param.video.height;
        hdr.m_tVideoParam.m_bHighProfile = frame->param.video.high_profile;
    }
    st->last_frame_id = frame->frame_id;
    st->last_m_dwFrameID = hdr.m_dwFrameID;
    callback(&hdr, callback_ctx);
    return VORL_OK;
}

s32 rtppkt_wrapper_cb(void* context, void* packet, s32* len) {
    if (!context || !packet || !len) return VORL_EPARAM;
    return VORL_OK;
}
