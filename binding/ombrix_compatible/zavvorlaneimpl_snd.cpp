// The sender: creation over a real-time instance with only its send half, frame sending
// straight from the application's buffer, and the stream settings it relays to the core.
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "binding/ombrix_compatible/zavvorlaneimpl.h"
#include "binding/ombrix_compatible/zavvorlaneimpl_log.h"
#include "source/common/vorl_log.h"
#include "source/common/vorl_media_types.h"
#include "source/core/vorl_entry.h"
#include "source/hook/vorl_hook_state.h"
#include "source/os/vorl_clock.h"
#include "source/os/vorl_util.h"
#include "source/packetizer/security/vorl_crypt_types.h"

// Builds each method's trace signature by joining string literals at compile time, so kSig values
// cost no runtime formatting.
#define SIG(name) "virtual u16 CZavMediaSndImpl::" name

// These two checks let BweStatus hand the caller's TVorlBweReceiver array to the core as
// vorl_bwe_receiver_t records without copying; if either layout changes, the build stops here.
static_assert(sizeof(TVorlBweReceiver) == sizeof(vorl_bwe_receiver_t), "receiver record shared with the core");
static_assert(offsetof(TVorlBweReceiver, m_pId) == offsetof(vorl_bwe_receiver_t, id), "receiver record layout");

namespace {

// Upper bound, inclusive, on dwMaxFrameSize accepted by Create; 0x100000 is 1048576.
constexpr u32 kMaxFrameSize = 0x100000;
// Largest dwNetBand SetSndInfo accepts; it also keeps dwNetBand * 9 below 2^32 in the 90% check
// (8388608 * 9 = 75497472).
constexpr u32 kMaxNetBand = 8388608;
// Payload type given to the core for RED in Create and SetAudioResend; Send also accepts frames of
// this type on an audio sender.
constexpr u8 kRedPtype = 127;
// Frames of this type pass Send's type check on an audio sender even though they differ from the
// stored media type.
constexpr u8 kCngPtype = 100;
// Only frames of this type are byte-swapped in Send, and only while m_bReverseG7221c is set.
constexpr u8 kG7221cPtype = 98;
// Together with the next constant this limits the forced voice-activity marks: at most ten, each
// more than 1000000 microseconds after the previous one.
constexpr u32 kVadForcedFrames = 10;
constexpr u32 kVadForceSpacingUs = 1000000;
// Size of the fixed RTP header that zav_build_rtp writes before any extension.
constexpr u32 kRtpHeader = 12;
// Element id byte zav_build_rtp writes in front of the audio-level element.
constexpr u8 kAudioLevelElement = 104;
// The most extension words a 1460-byte packet can carry beside its header and one payload byte.
constexpr s32 kMaxExWords = (ZAV_RTP_MEM_SIZE - kRtpHeader - 4) / 4;

}  // namespace

// Draws an even non-zero SSRC and gives it and its odd retransmission twin to the core.
s32 set_rtp_random_ssrc(VORL_HANDLE handle, BOOL32 send, u32* chosen) {
    // Used only as the log tag for the two failure messages.
    static const char* const kSig = "s32 set_rtp_random_ssrc(VORL_HANDLE, BOOL32, u32)";
    u32 ssrc = 0;
    while (ssrc == 0) ssrc = static_cast<u32>(vorl_rand()) & ~1u;
    // ssrc is even and non-zero, so setting bit 0 gives the next odd value; for example 0x1234
    // becomes 0x1235.
    u32 rtx = ssrc | 1u;
    // The four bytes of the u32 are passed as they lie in host memory; the same call serves the
    // receive side when send is false.
    s32 ret = send ? vorl_set_send_sourceid(handle, reinterpret_cast<char*>(&ssrc), 4)
                   : vorl_set_recv_sourceid(handle, reinterpret_cast<char*>(&ssrc), 4);
    // The core's error code is returned unchanged, so callers can tell VORL_EPARAM from other
    // failures.
    if (ret != VORL_OK) {
        ZAV_ERROR(kSig, send ? "vorl_set_send_sourceid failed ret = %d!\n" : "vorl_set_recv_sourceid failed ret = %d!\n",
                  ret);
        return ret;
    }
    // If this step fails, the primary SSRC set just above stays in the core.
    ret = send ? vorl_set_send_rtx_sourceid(handle, reinterpret_cast<char*>(&rtx), 4)
               : vorl_set_recv_rtx_sourceid(handle, reinterpret_cast<char*>(&rtx), 4);
    if (ret != VORL_OK) {
        ZAV_ERROR(kSig,
                  send ? "vorl_set_send_rtx_sourceid failed ret = %d!\n" : "vorl_set_recv_rtx_sourceid failed ret = %d!\n",
                  ret);
        return ret;
    }
    // The chosen SSRC is reported only after both calls succeeded; a null pointer means the caller
    // does not want it.
    if (chosen) *chosen = ssrc;
    return VORL_OK;
}

// Leaves the object without a core instance or send state; Create supplies both, and the
// destructor frees only what is present.
CZavMediaSndImpl::CZavMediaSndImpl() {
    ZavCall call(ZavCall::NoHandle{}, this, "CZavMediaSndImpl::CZavMediaSndImpl()", __LINE__);
    m_wMTU = 1300;
    m_bReverseG7221c = 0;
    m_hEntry = VORL_INVALID_HANDLE;
    m_hSndSynSem = nullptr;
    call.Done(ZAV_OK);
}

CZavMediaSndImpl::~CZavMediaSndImpl() {
    ZavCall call(ZavCall::NoHandle{}, this, "virtual CZavMediaSndImpl::~CZavMediaSndImpl()", __LINE__);
    // Frees the scratch packet buffer before the record that holds its pointer, then clears the
    // state pointer.
    if (vorlane_send_wrapper* st = State()) {
        free(st->rtp_mem);
        free(st);
        m_hSndSynSem = nullptr;
    }
    // A core instance exists only after a successful Create, so destruction is skipped otherwise.
    if (m_hEntry != VORL_INVALID_HANDLE) {
        vorl_destroy_instance(m_hEntry);
        m_hEntry = VORL_INVALID_HANDLE;
    }
    call.Done(ZAV_OK);
}

u16 CZavMediaSndImpl::Create(u32 dwMaxFrameSize, u32 dwNetBand, u8 ucFrameRate, u8 ucMediaType, u32 dwSSRC) {
    static const char* const kSig = SIG("Create(u32, u32, u8, u8, u32)");
    ZavCall call(ZavCall::NoHandle{}, this, kSig, __LINE__,
                 "(dwMaxFrameSize=%u, dwNetBand=%u, ucFrameRate=%d, ucMediaType=%d, dwSSRC=%u)", dwMaxFrameSize, dwNetBand,
                 ucFrameRate, ucMediaType, dwSSRC);
    // Accepts frame sizes 1..1048576, frame rates 0..60 and media types below VORL_UNKNOW_MEDIA;
    // dwNetBand and dwSSRC are only traced and never used.
    if (dwMaxFrameSize < 1 || dwMaxFrameSize > kMaxFrameSize || ucFrameRate > 60 || ucMediaType >= VORL_UNKNOW_MEDIA)
        return call.Done(ZAV_ERR_SND);
    // A second Create keeps the first instance and ignores every new argument, reporting success
    // with a warning.
    if (Created()) {
        ZAV_WARNING(kSig, "entry already created\n");
        return call.Done(ZAV_OK);
    }
    // VORL_UNKNOW_MEDIA as the second type gives an instance with a send half only.
    VORL_HANDLE h = vorl_create_rt_instance(ucMediaType, VORL_UNKNOW_MEDIA);
    if (h == VORL_INVALID_HANDLE) {
        ZAV_ERROR(kSig, "vorl_create_rt_instance() failed!\n");
        return call.Done(ZAV_ERR_CORE);
    }
    // The SSRC is always drawn at random; the dwSSRC argument has no effect. VORL_EPARAM maps to
    // ZAV_ERR_SND, any other failure to ZAV_ERR_CORE.
    if (s32 ret = set_rtp_random_ssrc(h, TRUE, nullptr); ret != VORL_OK) {
        vorl_destroy_instance(h);
        return call.Done(ret == VORL_EPARAM ? ZAV_ERR_SND : ZAV_ERR_CORE);
    }
    // calloc zero-fills the record, so vad_send_count and last_vad_send_us start at 0 and the
    // first audio frame with a level is always marked as voice.
    auto* st = static_cast<vorlane_send_wrapper*>(calloc(1, sizeof(vorlane_send_wrapper)));
    if (!st) {
        ZAV_ERROR(kSig, "create vorlane_send_wrapper memory failed\n");
        vorl_destroy_instance(h);
        return call.Done(ZAV_ERR_SND_NOMEM);
    }
    // Scratch buffer of ZAV_RTP_MEM_SIZE bytes, reused by every packet-level Send to build one RTP
    // packet at a time.
    st->rtp_mem = static_cast<char*>(calloc(1, ZAV_RTP_MEM_SIZE));
    if (!st->rtp_mem) {
        ZAV_ERROR(kSig, "create rtp memory failed\n");
        free(st);
        vorl_destroy_instance(h);
        return call.Done(ZAV_ERR_SND_NOMEM);
    }
    st->media_type = ucMediaType;
    // -1 is neither enabled nor disabled; Send applies voice-activity marks only when vad is
    // exactly 1.
    st->vad = -1;
    // Each failure path releases what was acquired so far, in reverse order, so a failed Create
    // leaves the object as the constructor left it.
    if (s32 ret = vorl_set_send_ptype(h, ucMediaType, VORL_UNKNOW_MEDIA, 0); ret != VORL_OK) {
        ZAV_ERROR(kSig, "set send ptype failed ret=%d\n", ret);
        free(st->rtp_mem);
        free(st);
        vorl_destroy_instance(h);
        return call.Done(ZAV_ERR_CORE);
    }
    // NACK and RED start enabled; their results are not checked, so Create succeeds even if either
    // call is refused.
    vorl_set_send_nack(h, TRUE);
    vorl_set_send_red(h, TRUE, kRedPtype);
    // Handle and state are stored only after every step succeeded.
    m_hEntry = h;
    m_hSndSynSem = st;
    return call.Done(ZAV_OK);
}

// The local type becomes the type every later frame Send must match; the remote type goes to the
// core only.
u16 CZavMediaSndImpl::SetActivePT(u8 byLocalActivePT, u8 byRmtActivePT) {
    ZavCall call(this, SIG("SetActivePT(u8, u8)"), __LINE__, m_hEntry, "(byLocalActivePT:%u, byRmtActivePT:%u)",
                 byLocalActivePT, byRmtActivePT);
    if (!Created() || byLocalActivePT >= VORL_UNKNOW_MEDIA || byRmtActivePT >= VORL_UNKNOW_MEDIA)
        return call.Done(ZAV_ERR_SND);
    // The local type is stored before the core call, so it stays changed even when the core
    // refuses the remote type.
    State()->media_type = byLocalActivePT;
    if (s32 ret = vorl_set_send_remote_pt(m_hEntry, byRmtActivePT); ret != VORL_OK)
        return call.Done(ZAV_ERR_CORE, ret);
    return call.Done(ZAV_OK);
}

// byEncryptMode is traced but not forwarded; true selects the send side in the shared helper.
u16 CZavMediaSndImpl::SetEncryptKey(char* pszKeyBuf, u16 wKeySize, u8 byEncryptMode) {
    ZavCall call(this, SIG("SetEncryptKey(char*, u16, u8)"), __LINE__, m_hEntry, "(KeySize=%u, EncryptMode=%u)", wKeySize,
                 byEncryptMode);
    return zav_set_payload_key(call, m_hEntry, Created(), true, pszKeyBuf, wKeySize);
}

u16 CZavMediaSndImpl::EnableCrypt(BOOL32 bEnableCrypt, TVorlCryptCfg* ptVorlCryptCfg) {
    ZavCall call(this, SIG("EnableCrypt(BOOL32, TVorlCryptCfg*)"), __LINE__, m_hEntry, "(bEnableCrypt=%d)", bEnableCrypt);
    return zav_enable_crypt(call, m_hEntry, Created(), true, bEnableCrypt, ptVorlCryptCfg);
}

// Does nothing beyond the trace and always succeeds.
u16 CZavMediaSndImpl::ResetFrameId() {
    ZavCall call(this, SIG("ResetFrameId()"), __LINE__, m_hEntry);
    return call.Done(ZAV_OK);
}

// Only a core-chosen SSRC is supported: any non-zero dwSSRC or a set bForce is refused.
u16 CZavMediaSndImpl::ResetSSRC(u32 dwSSRC, BOOL32 bForce) {
    static const char* const kSig = SIG("ResetSSRC(u32, BOOL32)");
    ZavCall call(this, kSig, __LINE__, m_hEntry, "(ssrc=%u force=%d)", dwSSRC, bForce);
    if (!Created() || dwSSRC != 0 || bForce) return call.Done(ZAV_ERR_SND);
    // Reset and stop come before the new SSRC; a failed stop only warns, and the new random SSRC
    // is still installed.
    vorl_reset_send(m_hEntry);
    if (vorl_stop_send(m_hEntry) != VORL_OK) ZAV_WARNING(kSig, "stop handle %d send failed\n", static_cast<int>(m_hEntry));
    if (s32 ret = set_rtp_random_ssrc(m_hEntry, TRUE, nullptr); ret != VORL_OK)
        return call.Done(ret == VORL_EPARAM ? ZAV_ERR_SND : ZAV_ERR_CORE);
    return call.Done(ZAV_OK);
}

u16 CZavMediaSndImpl::ResetRSFlag(BOOL32 bRepeatSnd) {
    ZavCall call(this, SIG("ResetRSFlag(BOOL32)"), __LINE__, m_hEntry, "(bRepeatSnd=%d)", bRepeatSnd);
    if (!Created()) return call.Done(ZAV_ERR_RCV);
    // bRepeatSnd switches the core's NACK retransmission for this sender.
    if (s32 ret = vorl_set_send_nack(m_hEntry, bRepeatSnd); ret != VORL_OK) return call.Done(ZAV_ERR_CORE, ret);
    return call.Done(ZAV_OK);
}

u16 CZavMediaSndImpl::SetSndInfo(u32 dwNetBand, u8 byFrameRate, u32 dwBitRate) {
    static const char* const kSig = SIG("SetSndInfo(u32, u8, u32)");
    ZavCall call(this, kSig, __LINE__, m_hEntry, "(dwNetBand=%lu byFrameRate=%u dwBitRate=%lu)",
                 static_cast<unsigned long>(dwNetBand), byFrameRate, static_cast<unsigned long>(dwBitRate));
    if (!Created()) return call.Done(ZAV_ERR_SND);
    const int h = static_cast<int>(m_hEntry);
    // With no netband nothing is applied: (0,0) and (non-zero, non-zero) give ZAV_OK, while a rate
    // given without the other, say (25, 0), gives ZAV_ERR_SND.
    if (dwNetBand == 0) {
        // Nothing to change when both are given or both are absent.
        return call.Done((byFrameRate == 0) == (dwBitRate == 0) ? ZAV_OK : ZAV_ERR_SND);
    }
    // Once a netband is given, frame rate and bitrate are both required.
    if (byFrameRate == 0 || dwBitRate == 0) return call.Done(ZAV_ERR_SND);
    if (dwNetBand > kMaxNetBand) {
        ZAV_ERROR(kSig, "[h=%d] netband too large!\n", h);
        return call.Done(ZAV_ERR_SND);
    }
    // Combined with the next check the bitrate must be under 90% of the netband; for netband
    // 1000000 the limit is 900000, and 900000 itself is refused.
    if (dwNetBand < dwBitRate) {
        ZAV_ERROR(kSig, "[h=%d] bitrate larger than netband!\n", h);
        return call.Done(ZAV_ERR_SND);
    }
    if (dwBitRate >= dwNetBand * 9 / 10) {
        ZAV_ERROR(kSig, "[h=%d] bitrate too large!\n", h);
        return call.Done(ZAV_ERR_SND);
    }
    // The stored media type, which SetActivePT may have changed since Create, decides between the
    // audio and video rules.
    const u8 type = State()->media_type;
    vorl_bw_cfg_t bw{};
    bw.bw = dwNetBand;
    if (vorl_is_audio_type(type)) {
        // Example: 64000 bps at 50 frames gives 1280 bits, so m = 160 bytes per frame.
        const u32 m = (dwBitRate / byFrameRate) >> 3;  // payload bytes per frame
        if (m == 0) {
            // Below 8 bytes per frame the overhead shares cannot be computed.
            ZAV_ERROR(kSig, "[h=%d] bitrate too small for the frame rate!\n", h);
            return call.Done(ZAV_ERR_SND);
        }
        vorl_set_send_media_bitrate(m_hEntry, dwBitRate);
        // Per-frame header overheads in percent for no, one and two redundant copies; with m = 160
        // they are 41, 42 and 24.
        const u32 p0 = 6600 / m, p1 = 6800 / m, p2 = 7800 / (2 * m);
        const u32 B = dwBitRate >> 3;
        // Byte rates including overhead: with B = 8000, N = 8000*141/100 = 11280, R1 = 11360 and
        // R2 = 2*8000*124/100 = 19840.
        const u32 N = B * (p0 + 100) / 100, R1 = B * (p1 + 100) / 100, R2 = 2 * B * (p2 + 100) / 100;
        // T is the netband in bytes per second and E the 95% share usable for media; netband
        // 256000 gives T = 32000 and E = 30400.
        const u32 T = dwNetBand >> 3, E = T * 95 / 100;
        ZAV_INFO(kSig,
                 "[h=%d] SetSndInfo type=audio payload_byte=%lu header_overhead(normal=%lu%% 1red=%lu%% 2red=%lu%%) "
                 "netband(total=%lu effective=%lu) bitrate(normal=%lu 1red=%lu 2red=%lu)\n",
                 h, (unsigned long)m, (unsigned long)p0, (unsigned long)p1, (unsigned long)p2, (unsigned long)T,
                 (unsigned long)E, (unsigned long)N, (unsigned long)R1, (unsigned long)R2);
        u32 count;
        // Two redundant copies are applied only when primary plus two copies fit in E; in the
        // example 11280 + 19840 = 31120 exceeds 30400.
        if (E >= N + R2) {
            ZAV_INFO(kSig, "[h=%d] SetSndInfo type=audio red_count=%u bitrate_bps=%lu\n", h, 2u,
                     (unsigned long)(N + R2) * 8);
            count = 2;
        } else {
            // The one-copy and no-copy cases only log figures; in the example 11280 + 11360 =
            // 22640 fits E, so one copy is logged.
            if (E >= N + R1) {
                ZAV_INFO(kSig, "[h=%d] SetSndInfo type=audio red_count=%u bitrate_bps=%lu\n", h, 1u,
                         (unsigned long)(N + R1) * 8);
            } else {
                if (N > E) ZAV_WARNING(kSig, "[h=%d] SetSndInfo type=audio BW is too low\n", h);
                ZAV_INFO(kSig, "[h=%d] SetSndInfo type=audio red_count=%u bitrate_bps=%lu\n", h, 0u, (unsigned long)N * 8);
            }
            // The count applied here depends on the bitrate alone: above 65536 bps one copy,
            // otherwise two, so the example's 64000 bps applies two although one was logged.
            count = dwBitRate > 65536 ? 1 : 2;
        }
        ZAV_INFO(kSig, "[h=%d] SetSndInfo type=audio red_count=%u\n", h, count);
        // The core derives the ceiling from the netband; a bandwidth failure fails the call, while
        // a refused red count only warns.
        bw.max_bw = vorl_calc_max_bw(m_hEntry, type, dwNetBand, 0);
        if (s32 ret = vorl_set_send_bandwidth(m_hEntry, &bw); ret != VORL_OK) return call.Done(ZAV_ERR_SND, ret);
        if (s32 ret = vorl_set_send_red_count(m_hEntry, count); ret != VORL_OK)
            ZAV_WARNING(kSig, "vorl_set_send_red_count failed ret %d\n", ret);
        return call.Done(ZAV_OK);
    }
    // Video needs the bitrate above half the netband, so with the 90% rule netband 2000000 admits
    // bitrates 1000001 to 1799999.
    if (dwBitRate <= dwNetBand / 2) {
        ZAV_ERROR(kSig, "[h=%d] bitrate too small!\n", h);
        return call.Done(ZAV_ERR_SND);
    }
    // The media bitrate result is not checked; the bandwidth setting that follows decides the
    // outcome.
    vorl_set_send_media_bitrate(m_hEntry, dwBitRate);
    ZAV_INFO(kSig, "[h=%d] SetSndInfo type=video bitrate_bps=%lu netband=%lu\n", h, (unsigned long)dwBitRate,
             (unsigned long)dwNetBand);
    bw.max_bw = vorl_calc_max_bw(m_hEntry, type, dwNetBand, 0);
    if (s32 ret = vorl_set_send_bandwidth(m_hEntry, &bw); ret != VORL_OK) return call.Done(ZAV_ERR_SND, ret);
    // A refused estimator bitrate is only logged; the call still reports success.
    if (s32 ret = vorl_set_send_bwe_bitrate(m_hEntry, dwBitRate); ret != VORL_OK)
        ZAV_WARNING(kSig, "set send bwd bitrate ret %d\n", ret);
    return call.Done(ZAV_OK);
}

u16 CZavMediaSndImpl::GetTransportOverhead(u8* byPercent) {
    // Always reports 20 percent, whether or not Create ran; a null pointer is tolerated.
    if (byPercent) *byPercent = 20;
    return ZAV_OK;
}

u16 CZavMediaSndImpl::EnableVad(BOOL32 bEnable) {
    ZavCall call(this, SIG("EnableVad(BOOL32)"), __LINE__, m_hEntry, "(bEnable:%u)", static_cast<unsigned>(bEnable));
    if (!Created()) return call.Done(ZAV_ERR_SND);
    // The raw value is kept, and Send acts only on exactly 1, so any other non-zero value behaves
    // like disabled.
    State()->vad = bEnable;
    return call.Done(ZAV_OK);
}

// The console watch drops this sender's frames, or every frame of a kind.
static bool watch_drops(VORL_HANDLE handle, bool audio) {
    // Reads global watch settings without ordering; a drop needs operate 1 and direction 0 or 1,
    // then either this handle or, with no handle set, kind 1 (all), 2 (audio) or 4 (video).
    if (cb_wrp_operate.load(std::memory_order_relaxed) != 1) return false;
    u32 direction = cb_wrp_send_or_recv.load(std::memory_order_relaxed);
    if (direction != 0 && direction != 1) return false;
    intptr_t watched = cb_wrp_handle.load(std::memory_order_relaxed);
    if (watched == static_cast<intptr_t>(handle)) return true;
    // A watch aimed at another handle never drops this sender's frames.
    if (watched != 0) return false;
    switch (cv_wrp_audio_or_video.load(std::memory_order_relaxed)) {
    case 1: return true;
    case 2: return audio;
    case 4: return !audio;
    default: return false;
    }
}

// The second argument is ignored; the frame is described to the core and sent from the caller's
// buffer.
u16 CZavMediaSndImpl::Send(PFRAMEHDR pFrmHdr, BOOL32) {
    static const char* const kSig = SIG("Send(PFRAMEHDR, BOOL32)");
    ZavCall call(ZavCall::Silent{}, this, kSig, __LINE__);
    vorlane_send_wrapper* st = State();
    if (!Created()) return call.Done(ZAV_ERR_SND);
    // Opus frames are refused here; the packet-level Send is the path for them.
    if (!pFrmHdr || !pFrmHdr->m_pData || pFrmHdr->m_byMediaType >= VORL_UNKNOW_MEDIA ||
        pFrmHdr->m_byMediaType == VORL_MEDIA_OPUS || pFrmHdr->m_dwDataSize == 0)
        return call.Done(ZAV_ERR_SND);
    const u8 type = pFrmHdr->m_byMediaType;
    const bool audio = vorl_is_audio_type(type);
    // A watched drop reports success to the caller and sends nothing.
    if (watch_drops(m_hEntry, audio)) return ZAV_OK;
    ZAV_STATE(kSig,
              "[o=0x%-8x]WRAPPER: send frame ssrc=%lu pt=%u size=%lu capture_ms=%llu key_frame=%d m_bReverseG7221c=%d\n",
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)), (unsigned long)pFrmHdr->m_dwSSRC, type,
              (unsigned long)pFrmHdr->m_dwDataSize, (unsigned long long)pFrmHdr->m_qwCaptureMs,
              pFrmHdr->m_tVideoParam.m_bKeyFrame, m_bReverseG7221c);
    // A frame must match the stored media type, except CNG and RED frames on an audio sender.
    if (type != st->media_type) {
        bool extra_audio = vorl_is_audio_type(st->media_type) && (type == kCngPtype || type == kRedPtype);
        if (!extra_audio) {
            ZAV_ERROR(kSig, "[h=%d] send frame type=%d while mediatype=%d \n", static_cast<int>(m_hEntry), type,
                      st->media_type);
            return call.Done(ZAV_ERR_SND);
        }
    }
    // The entry is held only long enough to take a frame and released right away; the frame is
    // released after sending by vorl_put_frame.
    vorl_entry_t* entry = get_entry_by_handle(m_hEntry);
    if (!entry) return call.Done(ZAV_ERR_SND);
    vorl_frame_t* frame = vorl_get_entry_frame(entry, 0);
    put_entry(entry);
    if (!frame) return call.Done(ZAV_ERR_SND_NOMEM);

    frame->media_type = type;
    frame->source_id = pFrmHdr->m_dwSSRC;
    frame->frame_id = pFrmHdr->m_dwFrameID;
    // The frame refers to the caller's buffer rather than a copy, so the G.722.1C swap below
    // changes the caller's data in place.
    frame->data = pFrmHdr->m_pData;
    frame->ext_mem = TRUE;
    frame->data_prelen = 0;
    frame->data_size = pFrmHdr->m_dwDataSize;
    const u64 now_us = vorl_current_ts_us();
    // The capture time comes from the local clock; the caller's m_qwCaptureMs only appears in the
    // trace.
    frame->capture_ms = now_us / 1000;
    if (audio) {
        const auto& a = pFrmHdr->m_tAudioParam;
        frame->param.audio.audio_mode = a.m_byAudioMode;
        frame->param.audio.pacms = a.m_nPacMs;
        frame->param.audio.include_audio_level = a.m_bIncludeAudioLevel;
        if (a.m_bIncludeAudioLevel) {
            // Clamped to the 7-bit range the extension element can carry.
            frame->param.audio.audio_level = std::min<u8>(a.m_byAudioLevel, 127);
            BOOL32 v = 0;
            // With vad other than 1 the V flag is always sent as 0; with 1 the caller's flag is
            // used unless a forced mark applies.
            if (st->vad == 1) {
                v = a.m_bV;
                // A receiver learns that this stream carries voice activity from the first
                // frames; up to ten are marked, at least a second apart.
                bool force = st->vad_send_count == 0 ||
                             (st->vad_send_count < kVadForcedFrames &&
                              static_cast<u32>(now_us - st->last_vad_send_us) > kVadForceSpacingUs);
                // Each forced mark restarts the one-second spacing and counts toward the ten.
                if (force) {
                    v = 1;
                    st->last_vad_send_us = now_us;
                    ++st->vad_send_count;
                }
            }
            frame->param.audio.V = v;
        }
    } else {
        // Video frames carry the key-frame flag, dimensions and profile flag unchanged from the
        // caller.
        const auto& v = pFrmHdr->m_tVideoParam;
        frame->param.video.key_frame = v.m_bKeyFrame;
        frame->param.video.width = v.m_wVideoWidth;
        frame->param.video.height = v.m_wVideoHeight;
        frame->param.video.high_profile = v.m_bHighProfile;
    }
    // Swaps each pair of adjacent bytes; with 5 bytes, 0↔1 and 2↔3 are swapped and byte 4 stays.
    if (type == kG7221cPtype && m_bReverseG7221c) {
        ZAV_STATE(kSig, "[Send] G7221C Reverse! ********\n");
        u8* d = pFrmHdr->m_pData;
        for (u32 i = 0; i + 1 < pFrmHdr->m_dwDataSize; i += 2) std::swap(d[i], d[i + 1]);
    }
    // The frame is returned to the core whatever the result; a hook drop counts as success.
    s32 ret = vorl_send_frame(m_hEntry, frame);
    vorl_put_frame(frame);
    if (ret == VORL_OK || ret == VORL_HK_DROP) return ZAV_OK;
    return call.Done(ret == VORL_EPARAM ? ZAV_ERR_SND : ZAV_ERR_CORE);
}

// Writes one RTP packet into buf and returns its length, or -1 when input is invalid or the packet
// exceeds buf_size.
s32 zav_build_rtp(TRtpPack* p, u8* buf, u32 buf_size, BOOL32 with_level, BOOL32 vad_v) {
    // Application input: sizes are checked before any arithmetic on them.
    if (!p || !buf || p->m_nRealSize <= 0 || !p->m_pRealData || p->m_nExSize < 0 || p->m_nExSize > kMaxExWords ||
        (p->m_nExSize > 0 && !p->m_pExData))
        return -1;
    // One extra word is reserved for the audio-level element; 64-bit arithmetic keeps the sum from
    // overflowing.
    const u64 ex_words = static_cast<u64>(p->m_nExSize) + (with_level ? 1 : 0);
    const bool has_ext = ex_words > 0;
    // Example: 100 payload bytes, 2 caller words and a level give 3 words, so 100 + 12 + 4 + 12 =
    // 128 bytes.
    const u64 size = static_cast<u64>(p->m_nRealSize) + kRtpHeader + (has_ext ? 4 + 4 * ex_words : 0);
    if (size > buf_size) return -1;
    // Version 2 with the extension bit and, when m_byPadNum is non-zero, the padding bit; no
    // padding bytes are added to the size.
    buf[0] = static_cast<u8>(0x80 | (has_ext ? 0x10 : 0) | (p->m_byPadNum ? 0x20 : 0));
    // Payload type keeps seven bits; the marker takes the top bit.
    buf[1] = static_cast<u8>((p->m_byPayload & 0x7F) | (p->m_byMark ? 0x80 : 0));
    // Sequence, timestamp and SSRC are written most significant byte first, in network order.
    buf[2] = static_cast<u8>(p->m_wSequence >> 8);
    buf[3] = static_cast<u8>(p->m_wSequence);
    for (int i = 0; i < 4; ++i) {
        buf[4 + i] = static_cast<u8>(p->m_dwTimeStamp >> (24 - 8 * i));
        buf[8 + i] = static_cast<u8>(p->m_dwSSRC >> (24 - 8 * i));
    }
    u32 at = kRtpHeader;
    if (has_ext) {
        // RFC 5285 two-byte-header form.
        buf[at++] = 0x10;
        buf[at++] = 0x00;
        // Extension length in 32-bit words, excluding this 4-byte extension header.
        buf[at++] = static_cast<u8>(ex_words >> 8);
        buf[at++] = static_cast<u8>(ex_words);
        // The caller's extension words come first, copied verbatim; the level element, if any,
        // follows them.
        if (p->m_nExSize > 0) {
            memcpy(buf + at, p->m_pExData, 4 * static_cast<size_t>(p->m_nExSize));
            at += 4 * static_cast<u32>(p->m_nExSize);
        }
        if (with_level) {
            // Element id, length 1, then the V flag in the top bit over the 7-bit level, then one
            // zero byte to fill the word.
            buf[at++] = kAudioLevelElement;
            buf[at++] = 1;
            buf[at++] = static_cast<u8>((vad_v ? 0x80 : 0) | (p->m_byAudioLevel & 0x7F));
            buf[at++] = 0;
        }
    }
    // The payload follows the extension, ending exactly at the returned size.
    memcpy(buf + at, p->m_pRealData, static_cast<size_t>(p->m_nRealSize));
    return static_cast<s32>(size);
}

// Builds the RTP packet here and hands it to the core; only transmit-and-valid calls carrying RED
// or Opus payloads are accepted.
u16 CZavMediaSndImpl::Send(TRtpPack* pRtpPack, BOOL32 bTrans, BOOL32 bAvalid) {
    static const char* const kSig = SIG("Send(TRtpPack*, BOOL32, BOOL32)");
    ZavCall call(ZavCall::Silent{}, this, kSig, __LINE__);
    vorlane_send_wrapper* st = State();
    if (!pRtpPack || !Created() || !st->rtp_mem || !bTrans || !bAvalid ||
        (pRtpPack->m_byPayload != VORL_MEDIA_RED && pRtpPack->m_byPayload != VORL_MEDIA_OPUS) ||
        pRtpPack->m_nRealSize <= 0 || !pRtpPack->m_pRealData || pRtpPack->m_nExSize < 0 ||
        pRtpPack->m_nExSize > kMaxExWords)
        return call.Done(ZAV_ERR_SND);
    const bool audio = vorl_is_audio_type(pRtpPack->m_byPayload);
    if (watch_drops(m_hEntry, audio)) return ZAV_OK;
    ZAV_STATE(kSig, "WRAPPER: send packet ssrc=%lu pt=%u size=%lu ali=%d vad=%d level=%d\n",
              (unsigned long)pRtpPack->m_dwSSRC, pRtpPack->m_byPayload, (unsigned long)pRtpPack->m_nRealSize,
              pRtpPack->m_bIncludeAudioLevel, pRtpPack->m_bV, pRtpPack->m_byAudioLevel);
    const bool with_level = audio && pRtpPack->m_bIncludeAudioLevel;
    BOOL32 v = 0;
    if (with_level) {
        if (pRtpPack->m_byAudioLevel >= 128) pRtpPack->m_byAudioLevel = 127;  // the caller sees what was sent
        // The spacing test uses the low 32 bits of both times, so it survives the counter wrapping
        // every 2^32 microseconds, about 71.6 minutes.
        if (st->vad == 1) {
            const u64 now = vorl_current_ts_us();
            const bool force = st->vad_send_count == 0 ||
                               (st->vad_send_count < kVadForcedFrames &&
                                static_cast<u32>(now) - static_cast<u32>(st->last_vad_send_us) > kVadForceSpacingUs);
            if (force) {
                v = 1;
                st->last_vad_send_us = now;
                ++st->vad_send_count;
            } else {
                v = pRtpPack->m_bV;
            }
        }
    }
    // The same scratch buffer from Create is overwritten on every call.
    u8* buf = reinterpret_cast<u8*>(st->rtp_mem);
    const s32 size = zav_build_rtp(pRtpPack, buf, ZAV_RTP_MEM_SIZE, with_level, v);
    if (size < 0) return call.Done(ZAV_ERR_SND);
    // The core's result is not checked; the caller is told ZAV_OK once the packet was built.
    vorl_send_rtp_packet(m_hEntry, st->rtp_mem, size);
    return ZAV_OK;
}

u16 CZavMediaSndImpl::GetStatus(TZavSndStatus& s) {
    if (!Created()) return ZAV_ERR_SND;
    // Media type, frame size and frame id are reported as 0; only the netband and send address
    // come from live state.
    s.m_byMediaType = 0;
    s.m_dwMaxFrameSize = 0;
    vorl_bw_cfg_t bw{};
    if (vorl_get_send_bandwidth(m_hEntry, &bw) != VORL_OK) return ZAV_ERR_CORE;
    s.m_dwFrameID = 0;
    s.m_dwNetBand = bw.bw;
    CZavMediaSnd* self = this;  // through the table, as callers may have replaced it
    // A failure here fails the whole status call, though the netband field is already filled.
    if (self->GetNetSndParam(&s.m_tSendAddr) != ZAV_OK) return ZAV_ERR_CORE;
    return ZAV_OK;
}

u16 CZavMediaSndImpl::GetStatistics(TZavSndStatistics& s) {
    if (!Created()) return ZAV_ERR_SND;
    vorl_statistic_t st{};
    if (vorl_get_statis(m_hEntry, &st) != VORL_OK) return ZAV_ERR_CORE;
    // Only packet, frame and drop counts are mapped; other fields of the caller's struct are left
    // as they were.
    s.m_dwPackSendNum = st.send_packets;
    s.m_dwFrameNum = st.send_frames;
    s.m_dwFrameLoseNum = st.send_drops;
    return ZAV_OK;
}

// Reads a crypt configuration back with room for any key (the core writes up to 256
// bytes) and hands the caller at most 32 of them and a terminating NUL.
s32 zav_read_crypt_key(zav_crypt_reader reader, VORL_HANDLE handle, BOOL32* enabled, char (&key_field)[33],
                       u16* key_size) {
    // Each channel gets its own zeroed buffer of ZAV_KEY_SCRATCH bytes, so the core can write a
    // full key to any of them.
    u8 keys[3][ZAV_KEY_SCRATCH] = {};
    vorl_crypt_channel_cfg_t cfg{};
    vorl_crypt_netchannel_cfg_t* channels[] = {&cfg.crypt_rtp, &cfg.crypt_rtcp, &cfg.crypt_rtcp_fb};
    for (int i = 0; i < 3; ++i) {
        // key_len goes in as the buffer's capacity and comes back as the key's length.
        channels[i]->key_cfg.key = keys[i];
        channels[i]->key_cfg.key_len = ZAV_KEY_SCRATCH;
    }
    s32 ret = reader(handle, enabled, &cfg);
    // The core answers "not initialised" for a side without encryption: nothing to read.
    if (ret == VORL_ENOTINITED && !*enabled) return VORL_OK;
    if (ret != VORL_OK) return ret;
    if (*enabled) {
        // key_size reports the core's length unclamped, while the copy is capped: a 48-byte key
        // reports 48, copies 32 bytes and puts the NUL at index 32.
        u16 len = std::min<u16>(cfg.crypt_rtp.key_cfg.key_len, ZAV_KEY_SCRATCH);
        *key_size = cfg.crypt_rtp.key_cfg.key_len;
        size_t copied = std::min<size_t>(len, sizeof key_field - 1);
        memcpy(key_field, keys[0], copied);
        key_field[copied] = 0;
    }
    return VORL_OK;
}

// Only the encryption flag and key come from the core; every other field is reported as 0.
u16 CZavMediaSndImpl::GetAdvancedSndInfo(TAdvancedSndInfo& info) {
    ZavCall call(this, SIG("GetAdvancedSndInfo(TAdvancedSndInfo&)"), __LINE__, m_hEntry);
    if (!Created()) return call.Done(ZAV_ERR_SND);
    info.m_nMaxSendNum = 0;
    info.m_bRepeatSend = 0;
    info.m_wBufTimeSpan = 0;
    // When encryption is off, m_szKeyBuf and m_wKeySize keep whatever the caller had in them.
    s32 ret = zav_read_crypt_key(vorl_get_send_crypt_cfg, m_hEntry, &info.m_bEncryption, info.m_szKeyBuf,
                                 &info.m_wKeySize);
    if (ret != VORL_OK) return call.Done(ZAV_ERR_CORE, ret);
    info.m_byLocalActivePT = 0;
    info.m_nResendTimes = 0;
    info.m_nResendSpan = 0;
    return call.Done(ZAV_OK);
}

u16 CZavMediaSndImpl::SetAudioResend(BOOL32 bReSend) {
    ZavCall call(this, SIG("SetAudioResend(BOOL32)"), __LINE__, m_hEntry, "(bReSend=%d)", bReSend);
    if (!Created()) return call.Done(ZAV_ERR_SND);
    // Switches redundant audio copies using the same payload type Create set.
    if (s32 ret = vorl_set_send_red(m_hEntry, bReSend, kRedPtype); ret != VORL_OK) return call.Done(ZAV_ERR_SND, ret);
    return call.Done(ZAV_OK);
}

u16 CZavMediaSndImpl::SetReverseG7221c(BOOL32 bReverse) {
    ZavCall call(this, SIG("SetReverseG7221c(BOOL32)"), __LINE__, m_hEntry, "(bReverse=%d)", bReverse);
    // Works without Create and is read only by frame Send for G.722.1C frames.
    m_bReverseG7221c = bReverse;
    return call.Done(ZAV_OK);
}

u16 CZavMediaSndImpl::EnableBwe(BOOL32 bEnable, TVorlBweCfg* pCfg) {
    ZavCall call(this, SIG("EnableBwe(BOOL32, TVorlBweCfg*)"), __LINE__, m_hEntry);
    const int h = static_cast<int>(m_hEntry);
    // The configuration is printed before any validation, including when it will be refused.
    if (zav_dump_wanted()) {
        if (pCfg) {
            vorl_print("[h=%d](enable=%u, max=%lu, min=%lu, start=%lu, share:%d, cbctx:%p, cbfunc:%p)\n", h,
                       static_cast<unsigned>(bEnable), (unsigned long)pCfg->m_dwMaxBw, (unsigned long)pCfg->m_dwMinBw,
                       (unsigned long)pCfg->m_dwStartBw, pCfg->m_tShare.m_tType, pCfg->m_pCB.m_pCtx,
                       reinterpret_cast<void*>(pCfg->m_pCB.m_pCB));
        } else {
            vorl_print("[h=%d](enable=%u)\n", h, static_cast<unsigned>(bEnable));
        }
    }
    vorl_bwe_cfg_t cfg{};
    // Disabling needs no configuration; the zeroed cfg is sent in that case.
    if (!pCfg) {
        if (bEnable) return call.Done(ZAV_ERR_SND);
    } else {
        if (bEnable) {
            // Enabling needs all three rates non-zero, min < start <= max, a callback and share
            // type 1..12; min 100000 with start 100000 is refused.
            bool ok = pCfg->m_dwMaxBw && pCfg->m_dwMinBw && pCfg->m_dwStartBw && pCfg->m_dwMinBw < pCfg->m_dwStartBw &&
                      pCfg->m_dwStartBw <= pCfg->m_dwMaxBw && pCfg->m_pCB.m_pCB && pCfg->m_tShare.m_tType >= 1 &&
                      pCfg->m_tShare.m_tType <= 12;
            if (!ok) return call.Done(ZAV_ERR_SND);
        }
        // When disabling with a configuration, its values are forwarded without these checks.
        cfg.send.max_bps = pCfg->m_dwMaxBw;
        cfg.send.min_bps = pCfg->m_dwMinBw;
        cfg.send.start_bps = pCfg->m_dwStartBw;
        cfg.send.type = pCfg->m_tShare.m_tType;
        cfg.send.ctx = pCfg->m_pCB.m_pCtx;
        cfg.send.cb = pCfg->m_pCB.m_pCB;
    }
    if (s32 ret = vorl_set_send_bwe(m_hEntry, bEnable, &cfg); ret != VORL_OK) return call.Done(ZAV_ERR_SND, ret);
    return call.Done(ZAV_OK);
}

u16 CZavMediaSndImpl::BweStatus(u32* pNumber, TVorlBweReceiver* pReceivers) {
    // *pNumber gives the array capacity on entry and the core sets it on return.
    if (!Created() || !pNumber || *pNumber == 0 || !pReceivers) return ZAV_ERR_SND;
    // Entries the core does not fill read as zero.
    memset(pReceivers, 0, sizeof(TVorlBweReceiver) * *pNumber);
    s32 ret = vorl_get_send_bwe_status(m_hEntry, pNumber, reinterpret_cast<vorl_bwe_receiver_t*>(pReceivers));
    if (ret == VORL_OK) return ZAV_OK;
    // On a too-small buffer *pNumber is left as the core set it; any other failure reports zero
    // receivers.
    if (ret == VORL_ESMALLBUF) return ZAV_ERR_BWE_SMALLBUF;
    *pNumber = 0;
    return ZAV_ERR_CORE;
}

u16 CZavMediaSndImpl::EnableRtpExStrip(BOOL32 enable) {
    ZavCall call(this, SIG("EnableRtpExStrip(BOOL32)"), __LINE__, m_hEntry, "(enable=%d\n)", enable);
    if (s32 ret = vorl_strip_rtp_ex(m_hEntry, enable); ret != VORL_OK) return call.Done(ZAV_ERR_SND, ret);
    return call.Done(ZAV_OK);
}

u16 CZavMediaSndImpl::EnableFEC(BOOL32 bEnableFec) {
    ZavCall call(this, SIG("EnableFEC(BOOL32)"), __LINE__, m_hEntry, "(bEnableFec=%d)", bEnableFec);
    vorlane_send_wrapper* st = State();
    if (!st) return call.Done(ZAV_ERR_SND_FEC);
    // Audio senders report success without asking the core.
    if (vorl_is_audio_type(st->media_type)) return call.Done(ZAV_OK);
    s32 ret = vorl_enable_send_fec(m_hEntry, bEnableFec);
    if (ret == VORL_OK) return call.Done(ZAV_OK);
    // VORL_ENOTSUPP becomes ZAV_ERR_SND_NOFEC so callers can tell an unsupported FEC from other
    // errors.
    return call.Done(ret == VORL_ENOTSUPP ? ZAV_ERR_SND_NOFEC : ZAV_ERR_SND, ret);
}

u16 CZavMediaSndImpl::SetConfMode(TVorlCloudMode tCloudMode, TVorlCallMode tCallMode, u32 dwTotalBW) {
    ZavCall call(this, SIG("SetConfMode(TVorlCloudMode, TVorlCallMode, u32)"), __LINE__, m_hEntry,
                 " (tCloudMode=%d tCallMode=%d dwTotalBW=%u)", tCloudMode, tCallMode, dwTotalBW);
    if (s32 ret = vorl_set_conf_mode(m_hEntry, tCloudMode, tCallMode, dwTotalBW); ret != VORL_OK)
        return call.Done(ZAV_ERR_SND, ret);
    return call.Done(ZAV_OK);
}

u16 CZavMediaSndImpl::SetConfMode(TVorlConfCfg* pCfg) {
    ZavCall call(this, SIG("SetConfMode(TVorlConfCfg*)"), __LINE__, m_hEntry);
    // Only checks for a configuration; nothing is forwarded to the core.
    return call.Done(pCfg ? ZAV_OK : ZAV_ERR_SND);
}

u16 CZavMediaSndImpl::EnableVBR(TVorlVbrMode tVbrMode) {
    ZavCall call(this, SIG("EnableVBR(TVorlVbrMode)"), __LINE__, m_hEntry, " (tVbrMode=%d)", tVbrMode);
    // Passes a fixed 200 as the core's third argument alongside the mode.
    if (s32 ret = vorl_set_vbr_mode(m_hEntry, tVbrMode, 200); ret != VORL_OK) return call.Done(ZAV_ERR_SND, ret);
    return call.Done(ZAV_OK);
}

u16 CZavMediaSndImpl::SetKeyFrameRequestCallback(PKeyFrameRequestCallback pCallback, void* pContext) {
    ZavCall call(this, SIG("SetKeyFrameRequestCallback(PKeyFrameRequestCallback, void*)"), __LINE__, m_hEntry,
                 " pCallback=0x%x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(pCallback)));
    // A refusal shows in the trace only: callers have always been told 0.
    return call.Done(ZAV_OK, vorl_set_keyframe_request_cb(m_hEntry, pCallback, pContext));
}

u16 CZavMediaSndImpl::SetSyncParam(TVorlSyncParam* ptSyncParam) {
    // The group id is traced up to 255 characters; a null parameter traces an empty one.
    ZavCall call(this, SIG("SetSyncParam(TVorlSyncParam*)"), __LINE__, m_hEntry, "(m_achGroupId=%.255s)",
                 ptSyncParam ? ptSyncParam->m_achGroupId : "");
    if (!Created()) return call.Done(ZAV_ERR_SND);
    vorl_sync_cfg_t cfg{};
    // A null parameter sends a zeroed configuration, clearing any sync setting.
    if (ptSyncParam) {
        cfg.sync_type = VORL_SYNC_TYPE_SSRCTS;
        // The whole field is copied and its last byte forced to 0, so the group id is always
        // terminated even when the caller's is not.
        memcpy(cfg.sync_group_id, ptSyncParam->m_achGroupId, sizeof cfg.sync_group_id);
        cfg.sync_group_id[sizeof cfg.sync_group_id - 1] = 0;
    }
    if (s32 ret = vorl_set_sync_param(m_hEntry, &cfg); ret != VORL_OK) return call.Done(ZAV_ERR_SND, ret);
    return call.Done(ZAV_OK);
}

// ---- members kept for older callers ----

#define SND_NOOP(decl, sig, ...)                                          \
    u16 CZavMediaSndImpl::decl {                                          \
        ZavCall call(this, "u16 CZavMediaSndImpl::" sig, __LINE__, m_hEntry __VA_OPT__(, ) __VA_ARGS__); \
        return call.Done(ZAV_OK);                                         \
    }

// Each of these only traces its arguments and returns ZAV_OK; out-parameters are left untouched.
SND_NOOP(DealRtcpTimer(), "DealRtcpTimer()")
SND_NOOP(GetSndSocketInfo(TZavSndSocketInfo&, TZavSndSocketInfo&), "GetSndSocketInfo(TZavSndSocketInfo&, TZavSndSocketInfo&)")
SND_NOOP(SetFecPackLen(u16 wPackLen), "SetFecPackLen(u16)", "(wPackLen=%d)", wPackLen)
SND_NOOP(SetFecIntraFrame(BOOL32 bIntraFram), "SetFecIntraFrame(BOOL32)", "(bIntraFram=%d)", bIntraFram)
SND_NOOP(SetFecMode(u8 byAlgorithm), "SetFecMode(u8)", "(byAlgorithm=%d)", byAlgorithm)
SND_NOOP(SetFecXY(s32 nDataPackNum, s32 nCrcPackNum), "SetFecXY(s32, s32)", "(nDataPackNum=%d, nCrcPackNum=%d)",
         nDataPackNum, nCrcPackNum)
SND_NOOP(GetSendRtpStatus(TSendRtpStatus*), "GetSendRtpStatus(TSendRtpStatus*)")
SND_NOOP(SendRtcpStatisReq(u8*, u16 wLen, u32 dwTargetIp, u16 wTargetPort), "SendRtcpStatisReq(u8*, u16, u32, u16)",
         "(wLen=%d, dwTargetIp=0x%x, wTargetPort=%d)", wLen, dwTargetIp, wTargetPort)
SND_NOOP(SendRtcpECInfo(u8*, u16 wLen, u32 dwTargetIp, u16 wTargetPort), "SendRtcpECInfo(u8*, u16, u32, u16)",
         "(wLen=%d, dwTargetIp=0x%x, wTargetPort=%d)", wLen, dwTargetIp, wTargetPort)
SND_NOOP(RecordFrame(BOOL32 bFrameData, BOOL32 bFrameInfo, u32 dwMaxKeyFrame), "RecordFrame(BOOL32, BOOL32, u32)",
         "(bFrameData=%d, bFrameInfo=%d, dwMaxKeyFrame=%u)", bFrameData, bFrameInfo, dwMaxKeyFrame)

u16 CZavMediaSndImpl::SetSrcAddr(TNetSession tSrcNet) {
    ZavCall call(this, "u16 CZavMediaSndImpl::SetSrcAddr(TNetSession)", __LINE__, m_hEntry);
    // The session is passed to ShowNet; nothing is stored or sent to the core.
    ShowNet(tSrcNet);
    return call.Done(ZAV_OK);
}

BOOL32 CZavMediaSndImpl::GetReverseG7221c() {
    ZavCall call(this, "BOOL32 CZavMediaSndImpl::GetReverseG7221c()", __LINE__, m_hEntry);
    // The trace is closed before returning the flag, which is only changed by SetReverseG7221c.
    call.Done(ZAV_OK);
    return m_bReverseG7221c;
}
