/*
 * Wraps one media-library receiver per CVorlaneRcv and routes each received frame through a shared
 * slot table to the caller's callback. The library's factories are looked up by name on each call.
 * Create claims a free slot in g_aCbInfo under g_lock, then makes a receiver whose frame callback
 * is FrameCBProc with the slot index as context. FrameCBProc looks that slot up under the same
 * lock, and the destructor clears the slot before it gives the receiver back. Every other method
 * needs a successful Create first and otherwise answers kVorlaneRcvNoReceiver.
 */
#include "control/adapter/rtprcv.h"

#include <arpa/inet.h>
#include <string.h>

#include "binding/ombrix_compatible/zavvorlane.h"
#include "hux/include/hux_bind.h"

TCbInfo g_aCbInfo[kCbInfoSlots];
std::mutex g_lock;
// The next RTP port the automatic search tries, shared by all wrappers and advanced only by
// SetNetParam: RTP goes on p and RTCP on p+1.
std::atomic<u16> CVorlaneRcv::s_wCurPort{kMonitorPortFirst};

namespace {

// The receiver factories of the media library, by their link names.
using GetMediaRcvFn = CZavMediaRcv* (*)();
using PutMediaRcvFn = void (*)(CZavMediaRcv*);
#define GET_MEDIA_RCV_SYMBOL "_ZN12CZavMediaRcv11GetMediaRcvEv"
#define PUT_MEDIA_RCV_SYMBOL "_ZN12CZavMediaRcv11PutMediaRcvEPS_"

// Looked up on every call, so a null result means the library is not bound right now; every caller
// tests it before use.
GetMediaRcvFn GetMediaRcv() { return HUX_BOUND_AS(GetMediaRcvFn, GET_MEDIA_RCV_SYMBOL); }
PutMediaRcvFn PutMediaRcv() { return HUX_BOUND_AS(PutMediaRcvFn, PUT_MEDIA_RCV_SYMBOL); }

void ClearSlots() {
    std::lock_guard<std::mutex> guard(g_lock);
    // Zeroes every slot, which nulls each callback, so all slots read as free and any frame still
    // arriving finds no callback.
    memset(g_aCbInfo, 0, sizeof g_aCbInfo);
}

void FreeSlot(int nSlot) {
    // Ignores -1, the index of a wrapper that never got a slot, and any other out-of-range value.
    if (nSlot < 0 || nSlot >= kCbInfoSlots) return;
    std::lock_guard<std::mutex> guard(g_lock);
    g_aCbInfo[nSlot] = TCbInfo{};
}

// The payload types the media library receives as video; every other frame is audio.
bool IsVideoPayload(u8 byType) {
    switch (byType) {
        case 31: case 33: case 34: case 97: case 101: case 105: case 106: return true;
        default: return false;
    }
}

// The address is stored as given, already in network order; only the port is converted, e.g. 10000
// to network order.
void PutV4(THuxNetAddr& a, u32 dwIpNet, u16 wPort) {
    a.v4addr.sin_family = AF_INET;
    a.v4addr.sin_port = htons(wPort);
    a.v4addr.sin_addr.s_addr = dwIpNet;
}

// SetDecryptKey hands on at most this many bytes, so a 24-byte key reaches the receiver as its
// first 16.
constexpr u32 kMaxKeyLen = 16;

}  // namespace

bool VorlaneRcvAvailable() { return GetMediaRcv() != nullptr && PutMediaRcv() != nullptr; }

void CVorlaneRcv::Init() { ClearSlots(); }

void CVorlaneRcv::Quit() { ClearSlots(); }

CVorlaneRcv::~CVorlaneRcv() {
    FreeSlot(m_nSlot);
    m_nSlot = -1;
    if (m_pcMediaRcv != nullptr) {
        if (PutMediaRcvFn put = PutMediaRcv()) put(m_pcMediaRcv);
        m_pcMediaRcv = nullptr;
    }
}

u16 CVorlaneRcv::Create(const tagVorLaneParam& tParam) {
    // A second Create on the same wrapper is refused with 16002, and the first receiver and its
    // slot are kept.
    if (m_pcMediaRcv != nullptr) return kVorlaneRcvNoReceiver;  // one receiver per wrapper
    int nSlot = -1;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        // First-fit scan; the callback is written inside the same locked section, so two
        // concurrent Creates never claim one slot.
        for (int i = 0; i < kCbInfoSlots; ++i) {
            if (g_aCbInfo[i].m_pfCallBack == nullptr) {
                nSlot = i;
                g_aCbInfo[i].m_dwContext = tParam.m_dwContext;
                g_aCbInfo[i].m_pfCallBack = reinterpret_cast<void*>(tParam.m_pfCallBack);
                break;
            }
        }
    }
    if (nSlot < 0) return kVorlaneRcvNoReceiver;
    GetMediaRcvFn get = GetMediaRcv();
    // Both factories must be bound, because the failure path and the destructor need the put
    // function to give the receiver back.
    CZavMediaRcv* pcRcv = (get != nullptr && PutMediaRcv() != nullptr) ? get() : nullptr;
    if (pcRcv == nullptr) {
        // No media library: the slot would never carry a frame.
        FreeSlot(nSlot);
        return kVorlaneRcvNoReceiver;
    }
    // The slot index becomes the receiver's context, which lets FrameCBProc find the caller's
    // callback and context in g_aCbInfo.
    const u16 wRet = pcRcv->Create(tParam.m_dwMaxFrameSize,
                                   &CVorlaneRcv::FrameCBProc,
                                   static_cast<uintptr_t>(nSlot), 0);
    if (wRet != 0) {
        // Left without a receiver, as the callers expect after a failed creation.
        FreeSlot(nSlot);
        PutMediaRcv()(pcRcv);
        return wRet;
    }
    // Recorded only on success, so after any failed Create the wrapper stays empty and HasReceiver
    // is false.
    m_pcMediaRcv = pcRcv;
    m_nSlot = nSlot;
    return 0;
}

u16 CVorlaneRcv::TrySet(u32 dwRtpIp, u16 wRtpPort, u32 dwRtcpIp, u16 wRtcpPort, u32 dwBackIp, u16 wBackPort) {
    TVorlNetParam tNet;
    // Zeroed so every field that is not filled reaches the receiver as zero; only local RTP, local
    // RTCP and the first remote RTCP address are set.
    memset(static_cast<void*>(&tNet), 0, sizeof tNet);
    PutV4(tNet.m_tLocalNet.tRTPAddr, dwRtpIp, wRtpPort);
    PutV4(tNet.m_tLocalNet.tRTCPAddr, dwRtcpIp, wRtcpPort);
    PutV4(tNet.m_tRemoteNet[0].tRTCPAddr, dwBackIp, wBackPort);
    return m_pcMediaRcv->SetNetRcvLocalParam(tNet);
}

u16 CVorlaneRcv::SetNetParam(const TLocalRtpParam& t) {
    if (m_pcMediaRcv == nullptr) return kVorlaneRcvNoReceiver;
    // Explicit ports get one attempt and no search, and s_wCurPort is left as it is.
    if (t.m_wRtpPort != 0 || t.m_wRtcpPort != 0) {
        return TrySet(t.m_dwRtpIp, t.m_wRtpPort, t.m_dwRtcpIp, t.m_wRtcpPort, t.m_dwRtcpBackIp, t.m_wRtcpBackPort);
    }
    // Before a wrap wLimit is 15000, which p never reaches because the wrap fires at 14999 first,
    // so a search ends only after wrapping back to its start. E.g. with a start of 14998, p wraps
    // to 10000 and the search runs up to 14998.
    u16 p = s_wCurPort.load();
    u16 wLimit = kMonitorPortLimit;
    const u16 wStart = p;
    u16 wRet = 0;
    // Each round tries one pair; the wrap happens at most once, so the loop is bounded.
    for (;;) {
        // A start at or past the last pair wraps too, so no port above 14999 is tried.
        if (p >= kMonitorPortLimit - 1) {
            p = kMonitorPortFirst;
            s_wCurPort.store(kMonitorPortFirst);
            wLimit = wStart;
        }
        // E.g. p 10000 asks for RTP 10000 and RTCP 10001.
        wRet = TrySet(t.m_dwRtpIp, p, t.m_dwRtcpIp, static_cast<u16>(p + 1), t.m_dwRtcpBackIp, t.m_wRtcpBackPort);
        if (wRet == 0) {
            // The next search starts past the pair just taken, e.g. at 10002 after 10000.
            s_wCurPort.store(static_cast<u16>(p + 2));
            return 0;
        }
        const u16 wTried = p;
        ++p;
        s_wCurPort.store(p);
        // Every port up to the limit has failed: the last error is returned, and the next search
        // starts two past the last port tried.
        if (p >= wLimit) {
            s_wCurPort.store(static_cast<u16>(wTried + 2));
            return wRet;
        }
    }
}

u16 CVorlaneRcv::RemoveNetParam() {
    return m_pcMediaRcv == nullptr ? kVorlaneRcvNoReceiver : m_pcMediaRcv->RemoveNetRcvLocalParam();
}

u16 CVorlaneRcv::SetActivePT(u8 byRmtActivePT, u8 byRealPT) {
    return m_pcMediaRcv == nullptr ? kVorlaneRcvNoReceiver : m_pcMediaRcv->SetActivePT(byRmtActivePT, byRealPT);
}

u16 CVorlaneRcv::SetDecryptKey(const char* pszKey, u16 wKeyLen, u8 byMode) {
    if (m_pcMediaRcv == nullptr) return kVorlaneRcvNoReceiver;
    // A null or empty key goes to the receiver as null with length 0, and byMode is still passed
    // on.
    if (pszKey == nullptr || wKeyLen == 0) return m_pcMediaRcv->SetDecryptKey(nullptr, 0, byMode);
    // The receiver takes a writable buffer: hand it a copy, never the caller's key.
    char achKey[kMaxKeyLen + 1] = {};
    const u16 wLen = wKeyLen > kMaxKeyLen ? static_cast<u16>(kMaxKeyLen) : wKeyLen;
    memcpy(achKey, pszKey, wLen);
    const u16 wRet = m_pcMediaRcv->SetDecryptKey(achKey, wLen, byMode);
    // The copy is wiped before returning so the key does not stay on the stack.
    memset(achKey, 0, sizeof achKey);
    return wRet;
}

u16 CVorlaneRcv::StartRcv() {
    if (m_pcMediaRcv == nullptr) return kVorlaneRcvNoReceiver;
    TZavRcvStatus tStatus;
    memset(static_cast<void*>(&tStatus), 0, sizeof tStatus);
    // If the status query fails, its code is returned and reception is not started.
    if (u16 wRet = m_pcMediaRcv->GetStatus(tStatus)) return wRet;
    // Already receiving: the call answers 0 without a second StartRcv.
    if (tStatus.m_bRcvStart) return 0;
    return m_pcMediaRcv->StartRcv();
}

u16 CVorlaneRcv::StopRcv() { return m_pcMediaRcv == nullptr ? kVorlaneRcvNoReceiver : m_pcMediaRcv->StopRcv(); }

u16 CVorlaneRcv::SetRsFlag(int bOn) {
    return m_pcMediaRcv == nullptr ? kVorlaneRcvNoReceiver : m_pcMediaRcv->ResetRSFlag(bOn);
}

u16 CVorlaneRcv::GetNetParam(TLocalRtpParam& tOut) {
    // Cleared first, so every failure path leaves an all-zero result.
    memset(static_cast<void*>(&tOut), 0, sizeof tOut);
    if (m_pcMediaRcv == nullptr) return kVorlaneRcvNoReceiver;
    TZavRcvStatus tStatus;
    memset(static_cast<void*>(&tStatus), 0, sizeof tStatus);
    if (u16 wRet = m_pcMediaRcv->GetStatus(tStatus)) return wRet;
    const TNetSession& l = tStatus.m_tRcvAddr.m_tLocalNet;
    auto take = [](const THuxNetAddr& a, u32& dwIp, u16& wPort) {
        if (a.v4addr.sin_family == AF_INET) {
            dwIp = a.v4addr.sin_addr.s_addr;
            wPort = ntohs(a.v4addr.sin_port);
        } else if (a.v6addr.sin6_family == AF_INET6) {
            wPort = ntohs(a.v6addr.sin6_port);
        }
    };
    // The back RTCP address is not read back and stays zero.
    take(l.tRTPAddr, tOut.m_dwRtpIp, tOut.m_wRtpPort);
    take(l.tRTCPAddr, tOut.m_dwRtcpIp, tOut.m_wRtcpPort);
    return 0;
}

void CVorlaneRcv::FrameCBProc(tagFrameHdr* ptFrameHdr, uintptr_t dwSlot) {
    const FRAMEHDR* h = ptFrameHdr;
    // A null header or an index beyond the table is dropped before any indexing.
    if (h == nullptr || dwSlot >= static_cast<uintptr_t>(kCbInfoSlots)) return;
    TFrameInfo t;
    memset(static_cast<void*>(&t), 0, sizeof t);
    t.m_byMediaType = h->m_byMediaType;
    t.m_pData = h->m_pData;
    t.m_dwPreBufSize = h->m_dwPreBufSize;
    t.m_dwDataSize = h->m_dwDataSize;
    t.m_byFrameRate = h->m_byFrameRate;
    t.m_dwFrameID = h->m_dwFrameID;
    t.m_dwTimeStamp = h->m_dwTimeStamp;
    t.m_dwSSRC = h->m_dwSSRC;
    // The union is filled by kind: the video fields for the listed payload types, otherwise only
    // the audio mode.
    if (IsVideoPayload(h->m_byMediaType)) {
        t.m_tVideo.m_bKeyFrame = static_cast<u32>(h->m_tVideoParam.m_bKeyFrame);
        t.m_tVideo.m_wVideoWidth = h->m_tVideoParam.m_wVideoWidth;
        t.m_tVideo.m_wVideoHeight = h->m_tVideoParam.m_wVideoHeight;
        t.m_tVideo.m_bHighProfile = static_cast<u32>(h->m_tVideoParam.m_bHighProfile);
    } else {
        t.m_tAudio.m_byAudioMode = h->m_tAudioParam.m_byAudioMode;
    }
    // The frame is copied before the lock is taken. The lookup and the call then run under g_lock,
    // so the destructor's FreeSlot cannot clear the slot during a delivery.
    std::lock_guard<std::mutex> guard(g_lock);
    const TCbInfo& s = g_aCbInfo[dwSlot];
    if (s.m_pfCallBack == nullptr) return;
    // The 64-bit stored context is narrowed to 32 bits for the callback.
    reinterpret_cast<PVorlaneFrameCb>(s.m_pfCallBack)(&t, static_cast<u32>(s.m_dwContext));
}
