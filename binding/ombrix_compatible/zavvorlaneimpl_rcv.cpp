// The receiver: creation over a real-time instance whose receive half takes any payload
// type, in frame or raw RTP mode; the payload-type map and packet callback state the
// receive callbacks read; start, stop, status and statistics.
#include <stdlib.h>
#include <string.h>

#include "binding/ombrix_compatible/zavvorlaneimpl.h"
#include "binding/ombrix_compatible/zavvorlaneimpl_log.h"
#include "source/common/vorl_log.h"
#include "source/common/vorl_media_types.h"
#include "source/os/vorl_rwlock_guard.h"

// Builds the traced signature of a virtual member by string-literal concatenation, so `name` must
// be a literal.
#define SIG(name) "virtual u16 CZavMediaRcvImpl::" name

namespace {
// Appears only in the SetH264Flag trace text; no frame is limited by it here.
constexpr u32 kMaxFrameSizeShown = 1048576;
// The one remote payload type at or above VORL_UNKNOW_MEDIA that the single-pair SetActivePT
// accepts.
constexpr u8 kAnyPtype = VORL_MEDIA_ANY;
}  // namespace

// Starts with no instance and no callback state; m_hRcvSynSem is where CreateMode later keeps the
// callback state block.
CZavMediaRcvImpl::CZavMediaRcvImpl() {
    ZavCall call(ZavCall::NoHandle{}, this, "CZavMediaRcvImpl::CZavMediaRcvImpl()", __LINE__);
    m_pSps = nullptr;
    m_wSpsLen = 0;
    m_bReverseG7221c = 0;
    m_wH264Flag = 0;
    m_hEntry = VORL_INVALID_HANDLE;
    m_hRcvSynSem = nullptr;
    call.Done(ZAV_OK);
}

// Takes the state block first, then clears m_hRcvSynSem, then releases the lock, the real_data
// buffer and the block itself. With no block it only clears the pointer.
void CZavMediaRcvImpl::FreeState() {
    vorlane_recv_cb_wrapper* st = State();
    m_hRcvSynSem = nullptr;
    if (!st) return;
    if (st->rwlock) SDL_DestroyRwlock(st->rwlock);
    free(st->real_data);
    free(st);
}

// Also releases the SPS buffer and the callback state; the exit is traced as done only when an
// instance existed.
CZavMediaRcvImpl::~CZavMediaRcvImpl() {
    ZavCall call(ZavCall::NoHandle{}, this, "virtual CZavMediaRcvImpl::~CZavMediaRcvImpl()", __LINE__);
    const bool had_instance = m_hEntry != VORL_INVALID_HANDLE;
    // The instance goes first, so that no callback reaches this object afterwards.
    if (had_instance) vorl_destroy_instance(m_hEntry);
    m_hEntry = VORL_INVALID_HANDLE;
    PutSpsBuff();
    FreeState();
    if (had_instance) call.Done(ZAV_OK);
}

// Shared body of both Create overloads. dwMaxFrameSize is only checked to be nonzero. A second
// call on a created entry does not create anything: it only swaps the callback and context of the
// given mode, and only when pContext is nonzero. It leaves the action bits and the registered
// wrappers untouched and still returns ZAV_OK. A first call builds the instance, the state block,
// the SSRC setting and the callback registration, undoing all of them on any failure.
u16 CZavMediaRcvImpl::CreateMode(ZavCall& call, u32 dwMaxFrameSize, bool frame_mode, void* callback, uintptr_t pContext) {
    static const char* const kSig = "u16 CZavMediaRcvImpl::Create(u32, callback, uintptr_t, u32)";
    if (dwMaxFrameSize == 0 || !callback) return call.Done(ZAV_ERR_RCV);
    if (m_hEntry != VORL_INVALID_HANDLE) {
        vorlane_recv_cb_wrapper* st = State();
        // A zero context keeps the old callback; e.g. Create(..., cb, 0, ...) on a live entry
        // changes nothing but logs the warning.
        if (st && pContext != 0) {
            vorl_rwlock_guard lock(st->rwlock, vorl_rwlock_guard::write);
            if (frame_mode) {
                st->frame_cb = reinterpret_cast<PFRAMEPROC>(callback);
                st->frame_ctx = pContext;
            } else {
                st->pkt_cb = reinterpret_cast<PRTPCALLBACK>(callback);
                st->pkt_ctx = pContext;
            }
        }
        ZAV_WARNING(kSig, "entry already created\n");
        return call.Done(ZAV_OK);
    }
    // Created for VORL_UNKNOW_MEDIA with VORL_DYNAMIC_MEDIA; the real payload type is set later by
    // SetActivePT(u8, u8).
    VORL_HANDLE h = vorl_create_rt_instance(VORL_UNKNOW_MEDIA, VORL_DYNAMIC_MEDIA);
    if (h == VORL_INVALID_HANDLE) {
        vorl_print("[CZavMediaRcv::Create]vorl_create_rt_instance failed!\n");
        return call.Done(ZAV_ERR_CORE);
    }
    // calloc zeroes the block, so the action bits, map_set, counters and callbacks start empty.
    auto* st = static_cast<vorlane_recv_cb_wrapper*>(calloc(1, sizeof(vorlane_recv_cb_wrapper)));
    if (st) st->rwlock = SDL_CreateRwlock();
    // Either allocation failing frees whatever was made, including the new instance; free of a
    // null block does nothing.
    if (!st || !st->rwlock) {
        free(st);
        vorl_destroy_instance(h);
        return call.Done(ZAV_ERR_RCV_NOMEM);
    }
    // -1 marks the map entry as not yet resolved for an incoming packet.
    st->map_index = -1;
    if (frame_mode) {
        st->action = FRAME_CALLBACK;
        st->frame_cb = reinterpret_cast<PFRAMEPROC>(callback);
        st->frame_ctx = pContext;
        // -1 is the unset value, apart from the 0 or 1 that EnableVad stores.
        st->vad_setting_state = -1;
        st->vad_learning_state = -1;
    } else {
        st->action = PACKET_CALLBACK;
        st->pkt_cb = reinterpret_cast<PRTPCALLBACK>(callback);
        st->pkt_ctx = pContext;
    }
    // Published before the SSRC step, so that undo's FreeState finds and releases the block.
    m_hRcvSynSem = st;
    // Destroys the local handle and clears m_hEntry too, since by the second failure point
    // m_hEntry already holds h.
    auto undo = [&]() {
        FreeState();
        vorl_destroy_instance(h);
        m_hEntry = VORL_INVALID_HANDLE;
    };
    if (s32 ret = set_rtp_random_ssrc(h, FALSE, nullptr); ret != VORL_OK) {
        vorl_print("[CZavMediaRcv::Create]vorl_set_recv_sourceid failed!\n");
        undo();
        return call.Done(ZAV_ERR_CORE);
    }
    // Set before registering the callback; a registration failure must reset it through undo.
    m_hEntry = h;
    // The frame wrapper gets this object, while the packet wrapper gets the state block directly.
    s32 ret = frame_mode ? vorl_set_recv_frame_cb(h, frame_wrapper_cb, this)
                         : vorl_set_recv_packet_cb(h, rtppkt_wrapper_cb, st);
    if (ret != VORL_OK) {
        vorl_print("[CZavMediaRcv::Create]vorl_set_recv_frame_cb failed!\n");
        undo();
        return call.Done(ZAV_ERR_CORE);
    }
    // Frame mode turns on NACK; the result is not checked.
    if (frame_mode) vorl_set_recv_nack(h, TRUE);
    return call.Done(ZAV_OK);
}

// dwSSRC is only traced; the receive SSRC comes from set_rtp_random_ssrc in CreateMode.
u16 CZavMediaRcvImpl::Create(u32 dwMaxFrameSize, PFRAMEPROC pFrameCallBackProc, uintptr_t pContext, u32 dwSSRC) {
    ZavCall call(ZavCall::NoHandle{}, this, SIG("Create(u32, PFRAMEPROC, uintptr_t, u32)"), __LINE__,
                 "(dwMaxFrameSize=%u, dwSSRC=%u)", dwMaxFrameSize, dwSSRC);
    return CreateMode(call, dwMaxFrameSize, true, reinterpret_cast<void*>(pFrameCallBackProc), pContext);
}

// Same as the frame overload, with raw RTP packets delivered to pRtpCallBackProc.
u16 CZavMediaRcvImpl::Create(u32 dwMaxFrameSize, PRTPCALLBACK pRtpCallBackProc, uintptr_t pContext, u32 dwSSRC) {
    ZavCall call(ZavCall::NoHandle{}, this, SIG("Create(u32, PRTPCALLBACK, uintptr_t, u32)"), __LINE__,
                 "(dwMaxFrameSize=%u, dwSSRC=%u)", dwMaxFrameSize, dwSSRC);
    return CreateMode(call, dwMaxFrameSize, false, reinterpret_cast<void*>(pRtpCallBackProc), pContext);
}

// Installs the packet wrapper when raw packets or payload-type mapping are wanted, and removes it
// otherwise. It reads the action bits under the read lock and dereferences the state block without
// a null check.
s32 CZavMediaRcvImpl::UpdatePacketCallback() {
    vorlane_recv_cb_wrapper* st = State();
    vorl_rwlock_guard lock(st->rwlock, vorl_rwlock_guard::read);
    // E.g. a frame-mode receiver with a map has only PTYPE_MAP set, and the wrapper is still
    // installed so that mapping is applied.
    bool wanted = (st->action & (PACKET_CALLBACK | PTYPE_MAP)) != 0;
    return vorl_set_recv_packet_cb(m_hEntry, wanted ? rtppkt_wrapper_cb : nullptr, st);
}

// The real type must be below VORL_UNKNOW_MEDIA; the remote type must be too, unless it is
// kAnyPtype. The instance is told to accept byRealPT before the map changes.
u16 CZavMediaRcvImpl::SetActivePT(u8 byRmtActivePT, u8 byRealPT) {
    ZavCall call(this, SIG("SetActivePT(u8, u8)"), __LINE__, m_hEntry, "(rmtPT=%u:realPT=%u)", byRmtActivePT, byRealPT);
    if (byRealPT >= VORL_UNKNOW_MEDIA || (byRmtActivePT >= VORL_UNKNOW_MEDIA && byRmtActivePT != kAnyPtype))
        return call.Done(ZAV_ERR_RCV);
    vorlane_recv_cb_wrapper* st = State();
    if (!Created()) return call.Done(ZAV_ERR_RCV_NOSTATE);
    if (s32 ret = vorl_set_recv_ptype(m_hEntry, byRealPT, VORL_DYNAMIC_MEDIA); ret != VORL_OK)
        return call.Done(ZAV_ERR_CORE, ret);
    {
        vorl_rwlock_guard lock(st->rwlock, vorl_rwlock_guard::write);
        // E.g. (96, 96) needs no translation, so any earlier map is dropped.
        if (byRmtActivePT == byRealPT) {
            st->action &= ~PTYPE_MAP;
            st->map_set.m_byMapNum = 0;
            st->map_index = -1;
        } else {
            st->action |= PTYPE_MAP;
            st->map_set.m_byMapNum = 1;
            st->map_set.m_abyMapType[0][0] = byRmtActivePT;
            st->map_set.m_abyMapType[0][1] = byRealPT;
            st->map_index = 0;  // one known entry: no resolution needed
        }
    }
    if (s32 ret = UpdatePacketCallback(); ret != VORL_OK) return call.Done(ZAV_ERR_CORE, ret);
    return call.Done(ZAV_OK);
}

// Everything is checked before anything is stored, so a bad entry leaves the old map intact.
// Unlike the pair form, this does not call vorl_set_recv_ptype.
u16 CZavMediaRcvImpl::SetActivePT(TMapSet tMapSet) {
    ZavCall call(this, SIG("SetActivePT(TMapSet)"), __LINE__, m_hEntry, " m_byMapNum=%d", tMapSet.m_byMapNum);
    if (tMapSet.m_byMapNum > ZAV_MAX_MAP_NUM) return call.Done(ZAV_ERR_RCV, VORL_EPARAM);
    vorlane_recv_cb_wrapper* st = State();
    if (!Created()) return call.Done(ZAV_ERR_RCV_NOSTATE);
    const int n = tMapSet.m_byMapNum;
    for (int i = 0; i < n; ++i) {
        u8 remote = tMapSet.m_abyMapType[i][0], real = tMapSet.m_abyMapType[i][1];
        if (zav_dump_wanted()) vorl_print("remote_pt[%d]=%d-->real_pt[%d]=%d\n", i, remote, i, real);
        // Identity pairs pass whatever their value, since they are dropped below.
        if (remote != real && (remote >= VORL_UNKNOW_MEDIA || real >= VORL_UNKNOW_MEDIA))
            return call.Done(ZAV_ERR_RCV, VORL_EPARAM);
    }
    {
        vorl_rwlock_guard lock(st->rwlock, vorl_rwlock_guard::write);
        // Compacts the non-identity pairs: {(96,96),(97,100),(98,101)} stores (97,100),(98,101)
        // with m_byMapNum 2 and sets PTYPE_MAP.
        u8 stored = 0;
        for (int i = 0; i < n; ++i) {
            if (tMapSet.m_abyMapType[i][0] == tMapSet.m_abyMapType[i][1]) continue;
            st->map_set.m_abyMapType[stored][0] = tMapSet.m_abyMapType[i][0];
            st->map_set.m_abyMapType[stored][1] = tMapSet.m_abyMapType[i][1];
            ++stored;
        }
        st->map_set.m_byMapNum = stored;
        if (stored) st->action |= PTYPE_MAP;
        else st->action &= ~PTYPE_MAP;
        // Resets map_index so the receive path resolves the entry again against the new set.
        st->map_index = -1;
    }
    if (s32 ret = UpdatePacketCallback(); ret != VORL_OK) return call.Done(ZAV_ERR_CORE, ret);
    return call.Done(ZAV_OK);
}

// Turns NACK retransmission requests on or off for a created entry.
u16 CZavMediaRcvImpl::ResetRSFlag(BOOL32 bRepeatSnd) {
    ZavCall call(this, SIG("ResetRSFlag(BOOL32)"), __LINE__, m_hEntry, "(bRepeatSnd=%d)", bRepeatSnd);
    if (!Created()) return call.Done(ZAV_ERR_RCV);
    if (s32 ret = vorl_set_recv_nack(m_hEntry, bRepeatSnd); ret != VORL_OK) return call.Done(ZAV_ERR_CORE, ret);
    return call.Done(ZAV_OK);
}

// A null callback clears PACKET_CALLBACK; the wrapper stays registered if PTYPE_MAP is still set.
u16 CZavMediaRcvImpl::ResetRtpCalllback(PRTPCALLBACK pRtpCallBackProc, uintptr_t pContext) {
    ZavCall call(this, SIG("ResetRtpCalllback(PRTPCALLBACK, uintptr_t)"), __LINE__, m_hEntry, "(cb:0x%x contxt:%p)",
                 static_cast<unsigned>(reinterpret_cast<uintptr_t>(pRtpCallBackProc)), reinterpret_cast<void*>(pContext));
    if (!Created()) return call.Done(ZAV_ERR_RCV);
    vorlane_recv_cb_wrapper* st = State();
    {
        vorl_rwlock_guard lock(st->rwlock, vorl_rwlock_guard::write);
        st->pkt_cb = pRtpCallBackProc;
        st->pkt_ctx = pContext;
        if (pRtpCallBackProc) st->action |= PACKET_CALLBACK;
        else st->action &= ~PACKET_CALLBACK;
    }
    if (s32 ret = UpdatePacketCallback(); ret != VORL_OK) return call.Done(ZAV_ERR_CORE, ret);
    return call.Done(ZAV_OK);
}

// byDecryptMode is only traced; the key and size go to zav_set_payload_key.
u16 CZavMediaRcvImpl::SetDecryptKey(char* pszKeyBuf, u16 wKeySize, u8 byDecryptMode) {
    ZavCall call(this, SIG("SetDecryptKey(char*, u16, u8)"), __LINE__, m_hEntry, "(KeySize=%u  DecryptMode=%u)", wKeySize,
                 byDecryptMode);
    return zav_set_payload_key(call, m_hEntry, Created(), false, pszKeyBuf, wKeySize);
}

u16 CZavMediaRcvImpl::EnableCrypt(BOOL32 bEnableCrypt, TVorlCryptCfg* ptVorlCryptCfg) {
    ZavCall call(this, SIG("EnableCrypt(BOOL32, TVorlCryptCfg*)"), __LINE__, m_hEntry, "(bEnableCrypt=%d)", bEnableCrypt);
    return zav_enable_crypt(call, m_hEntry, Created(), false, bEnableCrypt, ptVorlCryptCfg);
}

// Only stores the flag, without taking the state lock; any 0 or 1 replaces the -1 set at creation.
u16 CZavMediaRcvImpl::EnableVad(BOOL32 bEnable) {
    ZavCall call(this, SIG("EnableVad(BOOL32)"), __LINE__, m_hEntry, "(bEnable:%u)", static_cast<unsigned>(bEnable));
    if (!Created()) return call.Done(ZAV_ERR_RCV_VAD);
    State()->vad_setting_state = bEnable;
    return call.Done(ZAV_OK);
}

// Creation must come first, or ZAV_ERR_RCV is returned.
u16 CZavMediaRcvImpl::StartRcv() {
    ZavCall call(this, SIG("StartRcv()"), __LINE__, m_hEntry);
    if (!Created()) return call.Done(ZAV_ERR_RCV);
    if (s32 ret = vorl_start_recv(m_hEntry); ret != VORL_OK) return call.Done(ZAV_ERR_CORE, ret);
    return call.Done(ZAV_OK);
}

// Resets the receive path before stopping; the frame and packet counters are cleared only when the
// stop succeeds.
u16 CZavMediaRcvImpl::StopRcv() {
    ZavCall call(this, SIG("StopRcv()"), __LINE__, m_hEntry);
    if (!Created()) return call.Done(ZAV_ERR_RCV);
    vorl_reset_recv(m_hEntry);
    if (s32 ret = vorl_stop_recv(m_hEntry); ret != VORL_OK) return call.Done(ZAV_ERR_CORE, ret);
    State()->recv_frame_num = 0;
    State()->recv_pkt_num = 0;
    return call.Done(ZAV_OK);
}

// Opening ORs the bits in and closing clears them. E.g. 0x3 closed with 0x1 leaves 0x2. The value
// is pushed to the instance without a Created check, and the result is ignored.
u16 CZavMediaRcvImpl::SetH264Flag(u16 wH264Flag, BOOL32 bOpen) {
    ZavCall call(this, SIG("SetH264Flag(u16, BOOL32)"), __LINE__, m_hEntry, "(H264Flag:0x%x open:%d maxframesize:%d)",
                 wH264Flag, bOpen, kMaxFrameSizeShown);
    m_wH264Flag = bOpen ? static_cast<u16>(m_wH264Flag | wH264Flag) : static_cast<u16>(m_wH264Flag & ~wH264Flag);
    vorl_set_recv_postprocess_flag(m_hEntry, m_wH264Flag);
    return call.Done(ZAV_OK);
}

// Not traced. RTP addresses come from the receive-address query, and RTCP addresses from the
// send-address query on ZAV_CH_RECV_RTCP. num is a capacity in and a count out, so it is reset
// before each query.
u16 CZavMediaRcvImpl::GetStatus(TZavRcvStatus& s) {
    if (!Created()) return ZAV_ERR_RCV;
    vorl_get_recv_state(m_hEntry, &s.m_bRcvStart);
    s.m_dwFrameID = 0;
    vorl_netaddr_t local{};
    vorl_netaddr_t remotes[ZAV_MAX_REMOTE_NUM]{};
    s32 num = ZAV_MAX_REMOTE_NUM;
    if (vorl_get_recv_addr(m_hEntry, ZAV_CH_RECV_RTP, &local, remotes, &num) != VORL_OK) return ZAV_ERR_CORE;
    TVorlNetParam& p = s.m_tRcvAddr;
    p.m_byRemoteNum = static_cast<u8>(num);
    zav_read_back_addr(local, &p.m_tLocalNet.tRTPAddr);
    for (s32 i = 0; i < num; ++i) zav_read_back_addr(remotes[i], &p.m_tRemoteNet[i].tRTPAddr);
    local = vorl_netaddr_t{};
    num = ZAV_MAX_REMOTE_NUM;
    if (vorl_get_send_addr(m_hEntry, ZAV_CH_RECV_RTCP, &local, remotes, &num) != VORL_OK) return ZAV_ERR_CORE;
    // The remote count is the larger of the two, e.g. 1 RTP and 2 RTCP remotes give 2.
    if (num > p.m_byRemoteNum) p.m_byRemoteNum = static_cast<u8>(num);
    zav_read_back_addr(local, &p.m_tLocalNet.tRTCPAddr);
    for (s32 i = 0; i < num; ++i) zav_read_back_addr(remotes[i], &p.m_tRemoteNet[i].tRTCPAddr);
    s.m_dwFecFrameId = 0;
    s.m_bReverseG7221c = 0;
    return ZAV_OK;
}

// Fields with no matching instance counter are reported as 0.
u16 CZavMediaRcvImpl::GetStatistics(TZavRcvStatistics& s) {
    if (!Created()) return ZAV_ERR_RCV;
    vorl_statistic_t st{};
    if (vorl_get_statis(m_hEntry, &st) != VORL_OK) return ZAV_ERR_CORE;
    s.m_dwPackNum = st.recv_packets;
    s.m_dwPackLose = st.recv_rtx_packets;  // retransmitted packets: the losses that were repaired
    s.m_dwPackIndexError = 0;
    s.m_dwFrameNum = st.recv_frames;
    s.m_dwPhysicalPackLose = st.recv_packet_drops;
    s.m_dwFecPackNum = st.recv_fec_pacets;
    s.m_dwFecPackLose = 0;
    s.m_dwFecRealFrameNum = 0;
    s.m_dwFecNeedRecovery = 0;
    s.m_dwFecRecoSucc = 0;
    s.m_dwFecRecoFail = 0;
    return ZAV_OK;
}

// Only the decryption state and key are read back; the other fields are reported as 0.
u16 CZavMediaRcvImpl::GetAdvancedRcvInfo(TAdvancedRcvInfo& info) {
    ZavCall call(this, SIG("GetAdvancedRcvInfo(TAdvancedRcvInfo&)"), __LINE__, m_hEntry);
    if (!Created()) return call.Done(ZAV_ERR_RCV);
    info.m_bConfuedAdjust = 0;
    info.m_bRepeatSend = 0;
    s32 ret = zav_read_crypt_key(vorl_get_recv_crypt_cfg, m_hEntry, &info.m_bDecryption, info.m_szKeyBuf,
                                 &info.m_wKeySize);
    if (ret != VORL_OK) return call.Done(ZAV_ERR_CORE, ret);
    info.m_byRmtActivePT = 0;
    info.m_byRealPT = 0;
    info.m_byLastFrameType = 0;
    return call.Done(ZAV_OK);
}

// The struct is zeroed first, so any query that fails leaves its fields at 0. The statistics
// call's result is ignored, and its zeroed struct then gives zero counts.
u16 CZavMediaRcvImpl::GetRecvRtpStatus(TRecvRtpStatus* ptStatus) {
    ZavCall call(this, "u16 CZavMediaRcvImpl::GetRecvRtpStatus(TRecvRtpStatus*)", __LINE__, m_hEntry);
    if (!Created() || !ptStatus) return call.Done(ZAV_ERR_RCV);
    *ptStatus = TRecvRtpStatus{};
    vorl_statistic_t st{};
    vorl_get_statis(m_hEntry, &st);
    vorl_bw_cfg_t bw{};
    // Divided by 1000, e.g. a bw of 2,000,000 gives 2000.
    if (vorl_get_send_bandwidth(m_hEntry, &bw) == VORL_OK) ptStatus->m_dwRealBitrate = bw.bw / 1000;
    BOOL32 key = 0;
    if (vorl_get_recv_frame(m_hEntry, &key) == VORL_OK) ptStatus->m_bHasCompleteKeyFrame = key;
    ptStatus->m_dwRecvNum = st.recv_packets;
    ptStatus->m_dwRealLostNum = st.recv_packet_drops;
    ptStatus->m_dwRegetNum = st.recv_rtx_packets;
    ptStatus->m_dwFecPacket = st.recv_fec_pacets;
    return call.Done(ZAV_OK);
}

// Only stores the flag on the object; nothing is sent to the instance.
u16 CZavMediaRcvImpl::SetReverseG7221c(BOOL32 bReverse) {
    ZavCall call(this, SIG("SetReverseG7221c(BOOL32)"), __LINE__, m_hEntry, "(bReverse=%d)", bReverse);
    m_bReverseG7221c = bReverse;
    return call.Done(ZAV_OK);
}

// Accepted and traced; the flag has no effect.
u16 CZavMediaRcvImpl::SetH264BuildFrameFlag(CZavMediaRcv::H264BuildFrameFlag tFlag) {
    ZavCall call(this, SIG("SetH264BuildFrameFlag(CZavMediaRcv::H264BuildFrameFlag)"), __LINE__, m_hEntry, "(tFalg=%d)",
                 tFlag);
    return call.Done(ZAV_OK);
}

u16 CZavMediaRcvImpl::SetH264HDFlag(BOOL32 bHdFlag) {
    ZavCall call(this, SIG("SetH264HDFlag(BOOL32)"), __LINE__, m_hEntry, "(bHdFlag=%d)", bHdFlag);
    return call.Done(ZAV_OK);
}

u16 CZavMediaRcvImpl::SetRtpPublicAddr(u32 dwRtpPublicIp, u16 wRtpPublicPort) {
    ZavCall call(this, SIG("SetRtpPublicAddr(u32, u16)"), __LINE__, m_hEntry, "(dwRtpPublicIp=0x%x, wRtpPublicPort=%d)",
                 dwRtpPublicIp, wRtpPublicPort);
    return call.Done(ZAV_OK);
}

u16 CZavMediaRcvImpl::EnableFEC(BOOL32 bEnableFec) {
    ZavCall call(this, SIG("EnableFEC(BOOL32)"), __LINE__, m_hEntry, "(bEnableFec=%d)", bEnableFec);
    return call.Done(ZAV_OK);
}

// No Created check here; an instance failure is reported as ZAV_ERR_SND.
u16 CZavMediaRcvImpl::RequestIDRFrame() {
    ZavCall call(this, SIG("RequestIDRFrame()"), __LINE__, m_hEntry);
    if (s32 ret = vorl_request_keyframe(m_hEntry); ret != VORL_OK) return call.Done(ZAV_ERR_SND, ret);
    return call.Done(ZAV_OK);
}

// ---- members kept for older callers: traced, no effect ----

#define RCV_NOOP(type, decl, sig, ...)                                                                   \
    type CZavMediaRcvImpl::decl {                                                                        \
        ZavCall call(this, #type " CZavMediaRcvImpl::" sig, __LINE__, m_hEntry __VA_OPT__(, ) __VA_ARGS__); \
        call.Done(ZAV_OK);                                                                               \
        return 0;                                                                                        \
    }

// Each expanded member traces its arguments and returns 0 converted to its type, e.g. 0.0 from
// GetLostRate. Reference outputs such as GetMaxFrameSize's u32& are left unchanged. __VA_OPT__
// drops the comma when no format is given.
RCV_NOOP(u16, ResetCAFlag(BOOL32 bConfuedAdjust), "ResetCAFlag(BOOL32)", "(bConfuedAdjust=%d)", bConfuedAdjust)
RCV_NOOP(u16, SetECCallBack(void*, u32), "SetECCallBack(void*, u32)")
RCV_NOOP(u16, GetMaxFrameSize(u32&), "GetMaxFrameSize(u32&)")
RCV_NOOP(u16, GetLocalMediaType(u8&), "GetLocalMediaType(u8&)")
RCV_NOOP(u16, DealRtcpTimer(), "DealRtcpTimer()")
RCV_NOOP(u16, RelayRtpStart(u32, u16), "RelayRtpStart(u32, u16)")
RCV_NOOP(u16, RelayRtpStop(), "RelayRtpStop()")
RCV_NOOP(u16, SetAudioFixDelayPackNum(s32 nFixDelayPackNum), "SetAudioFixDelayPackNum(s32)", "(nFixDelayPackNum=%d)",
         nFixDelayPackNum)
RCV_NOOP(u16, RecordFrame(BOOL32 bFrameData, BOOL32 bFrameInfo, u32 dwMaxKeyFrame), "RecordFrame(BOOL32, BOOL32, u32)",
         "(bFrameData=%d, bFrameInfo=%d, dwMaxKeyFrame=%u)", bFrameData, bFrameInfo, dwMaxKeyFrame)
RCV_NOOP(u16, PrintLostStatis(), "PrintLostStatis()")
RCV_NOOP(double, GetLostRate(), "GetLostRate()")
RCV_NOOP(u64, GetRcvByteCnt(), "GetRcvByteCnt()")
