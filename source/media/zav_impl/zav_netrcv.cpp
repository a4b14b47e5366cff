// Legacy receiver: creation and sizing, retransmission spans, start/stop, queries,
// keys, print flags, relay and recording.
#include "source/media/zav_impl/zav_netrcv.h"

#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <new>

#include "source/common/vorl_debug_file.h"
#include "source/common/vorl_pkt.h"
#include "source/media/zav_impl/zav_record_files.h"
#include "source/media/zav_impl/zav_codes.h"
#include "source/media/zav_impl/zav_common.h"

namespace zav {

namespace {

// Rounds up to the next multiple of 40, the step used for every retransmission span: 1 to 40 give
// 40, 41 gives 80, 100 gives 120, and 0 stays 0.
u16 Up40(u32 x) { return static_cast<u16>(((x + 39) / 40) * 40); }

// Picks the ring slot count: the smallest power of two from 64 through 32768 that holds n, else
// 65536. For example, 15 gives 64, 375 gives 512, 2500 gives 4096, 40000 gives 65536, and zero or
// negative n gives 64.
s32 RingSizeFor(s32 n) {
    for (s32 size = 64; size <= 32768; size *= 2)
        if (size >= n) return size;
    return 65536;
}

}  // namespace

CZavNetRcv::CZavNetRcv() = default;

// FreeBuf drops the sessions, ring and buffers first. Then any open record files are closed. The
// two block pools are closed last.
CZavNetRcv::~CZavNetRcv() {
    FreeBuf();
    CloseRecord();
    m_cListBuffMgr.Close();
    m_cListBuffFrmMgr.Close();
}

// Returns the receiver to its uncreated state and clears callbacks, key material, statistics,
// status and flags. Every pointer is nulled after release, so a repeated call frees nothing twice.
// Because m_bRcvStart is cleared too, a recreated receiver starts stopped.
void CZavNetRcv::FreeBuf() {
    delete m_pcRtp;
    m_pcRtp = nullptr;
    delete m_pcRtcp;
    m_pcRtcp = nullptr;
    delete[] m_atPackets;
    m_atPackets = nullptr;
    delete[] m_atFecPackets;
    m_atFecPackets = nullptr;
    m_bFecStream = FALSE;
    m_nCurFecFrameStartPos = -1;
    m_nFecForceCompageBufNum = 0;
    m_nAllocPacketBuffNum = 0;
    m_nPacketBuffNum = 0;
    free(m_pFrameBufAlloc);
    m_pFrameBufAlloc = nullptr;
    m_pFrameBuf = nullptr;
    free(m_pFecFinalFrameBuf);
    m_pFecFinalFrameBuf = nullptr;
    free(m_pszMaterialBuf);
    m_pszMaterialBuf = nullptr;
    m_wMaterialBufLen = 0;
    free(m_pbyDecryptOutBuf);
    m_pbyDecryptOutBuf = nullptr;
    m_bRcvStart = FALSE;
    m_pFrameCallBackHandler = nullptr;
    m_pRtpCallBackHandler = nullptr;
    m_pContext = m_pRtpContext = 0;
    m_byRmtActivePT = m_byRealPT = 0;
    m_bRepeatSend = FALSE;
    m_tRSParam = TRSParam{};
    m_tRcvStatus = TZavRcvStatus{};
    m_tRcvStatistics = TZavRcvStatistics{};
    m_tLocalNetParam = TLocalNetParam{};
    m_FrmHdr = FRAMEHDR{};
    m_tAudioHeader = TAudioHeader{};
    m_tH264Header = TZavH264Header{};
    // A media type of 255 marks "no media seen yet"; ClearReceiveLocked restores the same marker.
    m_tLastInfo = TLastPackInfo{0, 255, 0, 0, 0, 0};
    m_dwRtpPublicIp = 0;
    m_wRtpPublicPort = 0;
    m_dwLastResendTick = m_dwResendPackNum = m_dwLastRecvdPackNum = m_dwLastIntervalRecvdPackNum = 0;
    m_bReverseG7221c = FALSE;
    m_bH264DependMark = TRUE;
    m_wLastSn = 0xFFFFFFFF;
    m_dwPackRecvd = 0;
    m_dwPhyPackLost = 0;
}

// Shared body of both Create overloads. It frees old state, builds and links the RTP and RTCP
// sessions with one SSRC, hooks the callbacks, allocates the decrypt and frame buffers, then sizes
// the ring for 300 ms and applies default retransmission spans. Any failure calls FreeBuf before
// returning its code, so nothing stays half-built.
u16 CZavNetRcv::CreateCommon(u32 dwMaxFrameSize, u32 dwSSRC, bool bFrameForm) {
    FreeBuf();
    m_pcRtp = new (std::nothrow) CZavRtp;
    m_pcRtcp = new (std::nothrow) CZavRtcp;
    if (!m_pcRtp || !m_pcRtcp) {
        FreeBuf();
        return ERROR_NET_RCV_NOMEMORY;
    }
    // In frame mode, any receive log flag at all turns on every RTP print bit.
    if (bFrameForm && m_dwRecvLogFlag) m_pcRtp->SetPrintFlag(0xFFFFFFFF);
    m_dwMaxFrameSize = dwMaxFrameSize;
    // A zero SSRC asks GetExclusiveSSRC for one. The chosen value also seeds m_dwTimeStamp, which
    // DoRecordFrame writes as the TS column.
    const u32 ssrc = dwSSRC ? dwSSRC : GetExclusiveSSRC();
    m_dwTimeStamp = ssrc;
    u16 ret = m_pcRtp->Create(ssrc, FALSE, FALSE);
    if (ret == 0) ret = m_pcRtcp->Create(ssrc);
    if (ret != 0) {
        FreeBuf();
        return ret;
    }
    m_pcRtp->SetRtcp(m_pcRtcp);
    m_pcRtcp->SetRtp(m_pcRtp);
    m_pcRtcp->SetSendingStatus(false);
    // The RTP session hands each packet to RcvCallBack with this object as context, and
    // RcvCallBack passes it to DealNetData.
    m_pcRtp->SetCallBack(RcvCallBack, reinterpret_cast<uintptr_t>(this));
    // Only frame mode lets RTCP pull the packet counters through HandleGetNetrcvField.
    if (bFrameForm) m_pcRtcp->SetGetNetRcvCallback(GetNetrcvFieldCallback, reinterpret_cast<uintptr_t>(this));
    m_pbyDecryptOutBuf = static_cast<u8*>(malloc(kRcvDecryptBufLen));
    // Two maximum frames plus headroom. m_pFrameBuf starts kRcvFrameHeadroom bytes in, leaving
    // that space in front of the frame data. The block must be freed through m_pFrameBufAlloc, as
    // FreeBuf does.
    m_pFrameBufAlloc = static_cast<u8*>(malloc(2 * static_cast<size_t>(dwMaxFrameSize) + kRcvFrameHeadroom));
    if (!m_pbyDecryptOutBuf || !m_pFrameBufAlloc) {
        FreeBuf();
        return ERROR_NET_RCV_NOMEMORY;
    }
    m_pFrameBuf = m_pFrameBufAlloc + kRcvFrameHeadroom;
    m_nCurFrameStartPos = -1;
    m_nBuffFrameNum = 0;
    m_nSSRCErrCount = m_nSNErrCount = 0;
    m_bFirstPacket = TRUE;
    // Audio or video is judged only by the maximum frame size. CreateBuff reads this flag to size
    // the ring and choose the block size, so it must be set before the call below.
    m_bAudio = dwMaxFrameSize < kRcvAudioFrameLimit;
    ret = CreateBuff(300);
    // An empty TRSParam normalises to spans 0/0/0 and a reject span of 300. That differs from the
    // zeroed m_tRSParam, so ResetRSFlag runs CreateBuff(300) again. The second run reuses the
    // existing array because the size matches.
    if (ret == 0) ret = ResetRSFlag(TRSParam{}, FALSE);
    if (ret != 0) {
        FreeBuf();
        return ret;
    }
    m_bHd = FALSE;
    return 0;
}

// Frame-mode creation: the size must be 1..kMaxFrameSize and the callback must be set. The handler
// is stored only after CreateCommon succeeds, because CreateCommon's FreeBuf clears both handlers.
u16 CZavNetRcv::Create(u32 dwMaxFrameSize, PFRAMEPROC pFrameCallBackProc, uintptr_t pContext, u32 dwSSRC) {
    if (dwMaxFrameSize == 0 || dwMaxFrameSize > kMaxFrameSize || !pFrameCallBackProc) return ERROR_NET_RCV_PARAM;
    const u16 ret = CreateCommon(dwMaxFrameSize, dwSSRC, true);
    if (ret) return ret;
    m_pFrameCallBackHandler = pFrameCallBackProc;
    m_pContext = pContext;
    return 0;
}

// RTP-mode creation: it takes the same checks as frame mode. Raw packets reach the handler in
// DealNetData only while receiving is started. RTCP gets no field callback in this mode.
u16 CZavNetRcv::Create(u32 dwMaxFrameSize, PRTPCALLBACK pRtpCallBackProc, uintptr_t pContext, u32 dwSSRC) {
    if (dwMaxFrameSize == 0 || dwMaxFrameSize > kMaxFrameSize || !pRtpCallBackProc) return ERROR_NET_RCV_PARAM;
    const u16 ret = CreateCommon(dwMaxFrameSize, dwSSRC, false);
    if (ret) return ret;
    m_pRtpCallBackHandler = pRtpCallBackProc;
    m_pRtpContext = pContext;
    return 0;
}

// Replaces the raw-packet handler without the lock. A null handler stops forwarding, because
// DealNetData tests it before each call.
u16 CZavNetRcv::ResetRtpCalllback(PRTPCALLBACK pRtpCallBackProc, uintptr_t pContext) {
    m_pRtpCallBackHandler = pRtpCallBackProc;
    m_pRtpContext = pContext;
    return 0;
}

// Gives every occupied slot's data block back to m_cListBuffMgr and blanks the slot. Only the
// first m_nPacketBuffNum slots are visited. The frame start and placement markers drop to -1,
// meaning none.
void CZavNetRcv::EmptyRing() {
    if (m_atPackets) {
        for (s32 i = 0; i < m_nPacketBuffNum; ++i) {
            if (m_atPackets[i].m_ptDataBuff) m_cListBuffMgr.FreeBuff(m_atPackets[i].m_ptDataBuff);
            m_atPackets[i] = TPacketInfo{};
        }
    }
    m_nCurFrameStartPos = -1;
    m_nPlacedStart = m_nPlacedLast = -1;
    m_nBuffFrameNum = 0;
}

u16 CZavNetRcv::CreateBuff(s32 nBuffTimeLen) {
    // Buffer time is in ms. Audio takes one slot per 20 ms; video takes 50 slots per 40 ms. For
    // example, 300 ms gives 15 audio slots (ring 64) or 375 video slots (ring 512).
    const s32 n = m_bAudio ? nBuffTimeLen / 20 : nBuffTimeLen * 50 / 40;
    const s32 size = RingSizeFor(n);
    EmptyRing();
    // The slot array only grows. A smaller request keeps the larger array and lowers
    // m_nPacketBuffNum, and m_nAllocPacketBuffNum keeps the real capacity.
    if (m_nAllocPacketBuffNum < size) {
        delete[] m_atPackets;
        m_nAllocPacketBuffNum = 0;
        m_nPacketBuffNum = 0;
        m_atPackets = new (std::nothrow) TPacketInfo[size]();
        // Both counts were already zeroed, so a failed allocation leaves an empty ring, not a
        // stale one.
        if (!m_atPackets) return ERROR_NET_RCV_NOMEMORY;
        m_nAllocPacketBuffNum = size;
    }
    m_nPacketBuffNum = size;
    for (s32 i = 0; i < size; ++i) m_atPackets[i] = TPacketInfo{};
    m_nCurFrameStartPos = -1;
    m_nBuffFrameNum = 0;
    // Audio gets one 256-byte block per slot. Video gets 512-byte blocks totalling about 1450
    // bytes per slot; 512 slots give 1450 blocks.
    const u32 blockSize = m_bAudio ? 256 : 512;
    const u32 blocks = m_bAudio ? static_cast<u32>(size) * 256 / 256 : static_cast<u32>(size) * 1450 / 512;
    if (!m_cListBuffMgr.Create(blockSize, blocks)) {
        ZavPrintf("Vorlane Malloc Buff failed, size=%d\n", static_cast<s32>(blockSize * blocks));
        return ERROR_NET_RCV_NOMEMORY;
    }
    return 0;
}

// Normalises up to three retransmission spans and a reject span. All become multiples of 40 and
// strictly increase, and the reject span is clamped to 300..2000. For example, spans 50/60/0 with
// reject 100 become 80/120/0, then 160 from the last span, then 300 from the floor.
u16 CZavNetRcv::ResetRSFlag(TRSParam tRSParam, BOOL32 bRepeatSnd) {
    TRSParam r{};
    if (tRSParam.m_wFirstTimeSpan) {
        r.m_wFirstTimeSpan = Up40(tRSParam.m_wFirstTimeSpan);
        if (r.m_wFirstTimeSpan == 0) r.m_wFirstTimeSpan = 40;
    }
    u16 last = r.m_wFirstTimeSpan;
    if (tRSParam.m_wSecondTimeSpan) {
        r.m_wSecondTimeSpan = Up40(tRSParam.m_wSecondTimeSpan);
        if (r.m_wSecondTimeSpan <= r.m_wFirstTimeSpan) r.m_wSecondTimeSpan = static_cast<u16>(r.m_wFirstTimeSpan + 40);
        last = r.m_wSecondTimeSpan;
    }
    if (tRSParam.m_wThirdTimeSpan) {
        r.m_wThirdTimeSpan = Up40(tRSParam.m_wThirdTimeSpan);
        if (r.m_wThirdTimeSpan <= r.m_wSecondTimeSpan) r.m_wThirdTimeSpan = static_cast<u16>(r.m_wSecondTimeSpan + 40);
        last = r.m_wThirdTimeSpan;
    }
    // The reject span must lie at least 40 beyond the last active span. A zero reject span
    // therefore becomes last+40 before the clamp.
    u32 reject = Up40(tRSParam.m_wRejectTimeSpan);
    if (last >= reject) reject = last + 40u;
    if (reject < 300) reject = 300;
    if (reject > 2000) reject = 2000;
    r.m_wRejectTimeSpan = static_cast<u16>(reject);

    // If the mode and spans are unchanged and a ring exists, nothing is rebuilt or reset.
    if (bRepeatSnd == m_bRepeatSend && memcmp(&r, &m_tRSParam, sizeof(r)) == 0 && m_atPackets) return 0;

    u16 ret = 0;
    {
        ZavLockGuard lock(m_tLock);
        m_tRSParam = r;
        m_bRepeatSend = bRepeatSnd;
        // Spans are stored as 40 ms frame counts, with truncation: 80/120/0/300 give 2/3/0/7.
        m_byRSFrameDistance[0] = static_cast<u8>(r.m_wFirstTimeSpan / 40);
        m_byRSFrameDistance[1] = static_cast<u8>(r.m_wSecondTimeSpan / 40);
        m_byRSFrameDistance[2] = static_cast<u8>(r.m_wThirdTimeSpan / 40);
        m_byRSFrameDistance[3] = static_cast<u8>(r.m_wRejectTimeSpan / 40);
        // The ring is resized only while stopped. A running receiver takes the new spans but keeps
        // its ring size.
        if (!m_bRcvStart) ret = CreateBuff(r.m_wRejectTimeSpan);
        if (ret == 0) {
            m_dwLastResendTick = ZavTickGet();
            m_dwResendPackNum = 0;
            m_dwLastRecvdPackNum = 0;
            // With a frame in progress, every retransmission point restarts at that frame's first
            // packet SN and TS.
            if (m_nCurFrameStartPos >= 0 && m_atPackets) {
                const TPacketInfo& s = m_atPackets[m_nCurFrameStartPos];
                for (auto& p : m_wRSPoint) p = TRSPoint{s.m_wSN, s.m_dwTS};
            }
        }
    }
    // A failed resize tears down the whole receiver, sessions included, so Create must run again.
    if (ret) FreeBuf();
    return ret;
}

// The caller must hold m_tLock. Statistics, packet counters and the resend baseline restart from
// the current tick, and the last-seen media and SSRC are forgotten.
void CZavNetRcv::ClearReceiveLocked() {
    m_tRcvStatistics = TZavRcvStatistics{};
    m_dwPackRecvd = 0;
    m_dwPhyPackLost = 0;
    m_tLastInfo.m_byMediaType = 255;
    m_tLastInfo.m_dwSSRC = 0;
    m_dwLastResendTick = ZavTickGet();
    m_dwResendPackNum = 0;
    m_dwLastRecvdPackNum = 0;
    m_dwLastIntervalRecvdPackNum = 0;
}

// Binds local RTP and RTCP ports and points RTCP reports at the back address. Counters are cleared
// even when the addresses are unchanged and the call returns early.
u16 CZavNetRcv::SetNetRcvLocalParam(TLocalNetParam tLocalNetParam, BOOL32 bReuseAddr) {
    if (!m_pcRtp || !m_pcRtcp) {
        if (m_dwRecvLogFlag & enLogFlag_Recv_Create) {
            if (!m_pcRtp) ZavPrintf("\n SetNetRcvLocalParam Error--m_pcRtp == NULL \n");
            if (!m_pcRtcp) ZavPrintf("\n SetNetRcvLocalParam Error--m_pcRtcp == NULL \n");
        }
        return ERROR_NET_RCV_NOCREATE;
    }
    ZavLockGuard lock(m_tLock);
    ClearReceiveLocked();
    const TNetSession& n = tLocalNetParam.m_tLocalNet;
    const TNetSession& o = m_tLocalNetParam.m_tLocalNet;
    if (n.m_dwRTPAddr == o.m_dwRTPAddr && n.m_wRTPPort == o.m_wRTPPort && n.m_dwRTCPAddr == o.m_dwRTCPAddr &&
        n.m_wRTCPPort == o.m_wRTCPPort && tLocalNetParam.m_dwRtcpBackAddr == m_tLocalNetParam.m_dwRtcpBackAddr &&
        tLocalNetParam.m_wRtcpBackPort == m_tLocalNetParam.m_wRtcpBackPort)
        return 0;
    u16 ret = m_pcRtp->SetLocalAddr(n.m_dwRTPAddr, n.m_wRTPPort, TRUE, FALSE);
    if (ret) {
        m_pcRtp->RemoveLocalAddr();
        return ret;
    }
    ret = m_pcRtcp->SetLocalAddr(n.m_dwRTCPAddr, n.m_wRTCPPort, bReuseAddr);
    if (ret) {
        m_pcRtcp->RemoveLocalAddr();
        return ret;
    }
    // Our reports go back to this one address.
    TRemoteAddr back{};
    back.m_byNum = 1;
    back.m_tAddr[0].m_dwIP = tLocalNetParam.m_dwRtcpBackAddr;
    back.m_tAddr[0].m_wPort = tLocalNetParam.m_wRtcpBackPort;
    ret = m_pcRtcp->SetRemoteAddr(back);
    if (ret) return ret;
    // The stored parameters change only after all three steps succeed. The comparison above
    // therefore always checks against the last fully applied address.
    m_tLocalNetParam = tLocalNetParam;
    m_tRcvStatus.m_tRcvAddr = tLocalNetParam;
    return 0;
}

u16 CZavNetRcv::RemoveNetRcvLocalParam() {
    if (!m_pcRtp || !m_pcRtcp) {
        if (m_dwRecvLogFlag & enLogFlag_Recv_Create) {
            if (!m_pcRtp) ZavPrintf("\n RemoveNetRcvLocalParam Error--m_pcRtp == NULL \n");
            if (!m_pcRtcp) ZavPrintf("\n RemoveNetRcvLocalParam Error--m_pcRtcp == NULL \n");
        }
        return ERROR_NET_RCV_NOCREATE;
    }
    // Unbinding and the empty RTCP remote list happen before the lock is taken. Only the counter
    // reset runs under it.
    m_pcRtp->RemoveLocalAddr();
    m_pcRtcp->RemoveLocalAddr();
    TRemoteAddr none{};
    m_pcRtcp->SetRemoteAddr(none);
    m_dwRtpPublicIp = 0;
    m_wRtpPublicPort = 0;
    m_tLocalNetParam = TLocalNetParam{};
    m_tRcvStatus.m_tRcvAddr = TLocalNetParam{};
    ZavLockGuard lock(m_tLock);
    ClearReceiveLocked();
    return 0;
}

u16 CZavNetRcv::SetRtpPublicAddr(u32 dwRtpPublicIp, u16 wRtpPublicPort) {
    ZavLockGuard lock(m_tLock);
    m_dwRtpPublicIp = dwRtpPublicIp;
    m_wRtpPublicPort = wRtpPublicPort;
    return 0;
}

// No lock and no checks. DealNetData only prints these values when a payload is not recognised.
u16 CZavNetRcv::SetActivePT(u8 byRmtActivePT, u8 byRealPT) {
    m_byRmtActivePT = byRmtActivePT;
    m_byRealPT = byRealPT;
    return 0;
}

u16 CZavNetRcv::SetDecryptKey(char* pszKeyBuf, u16 wKeySize, u8 byDecryptMode) {
    ZavLockGuard lock(m_tLock);
    // A null key turns decryption off by dropping the stored material.
    if (!pszKeyBuf) {
        free(m_pszMaterialBuf);
        m_pszMaterialBuf = nullptr;
        m_wMaterialBufLen = 0;
        return 0;
    }
    size_t alloc = 0;
    // Mode 1 accepts 16, 24 or 32 byte keys and mode 0 only 8. The zero-filled buffer has 4 spare
    // bytes past the key. Any other combination returns ERROR_DECRYPT_KEY and keeps the old key.
    if (byDecryptMode == 1 && (wKeySize == 16 || wKeySize == 24 || wKeySize == 32))
        alloc = wKeySize + 4u;
    else if (byDecryptMode == 0 && wKeySize == 8)
        alloc = 12;
    else
        return ERROR_DECRYPT_KEY;
    free(m_pszMaterialBuf);
    m_pszMaterialBuf = static_cast<char*>(calloc(1, alloc));
    m_wMaterialBufLen = 0;
    // The old key is already freed here, so a failed allocation leaves decryption off with length
    // 0.
    if (!m_pszMaterialBuf) return ERROR_DECRYPT_KEY;
    memcpy(m_pszMaterialBuf, pszKeyBuf, wKeySize);
    // Only the field for the chosen mode is set. The other mode's setting keeps its previous
    // value.
    if (byDecryptMode == 1)
        m_byAesMode = 2;
    else
        m_emDesMode = qfDES_cbc;
    m_byDecryptMode = byDecryptMode;
    m_wMaterialBufLen = wKeySize;
    return 0;
}

u16 CZavNetRcv::SetReverseG7221c(BOOL32 bReverse) {
    ZavLockGuard lock(m_tLock);
    m_bReverseG7221c = bReverse;
    m_tRcvStatus.m_bReverseG7221c = bReverse;
    return 0;
}

u16 CZavNetRcv::SetRcvH264DependInMark(BOOL32 bDepend) {
    ZavLockGuard lock(m_tLock);
    ZavPrintf("[vorlane] SetRcvH264DependInMarker from (%d) to (%d). \n", m_bH264DependMark, bDepend);
    m_bH264DependMark = bDepend;
    m_tRcvStatus.m_bH264DependMark = bDepend;
    return 0;
}

// Also updates existing sessions. Sessions created later only see this flag through CreateCommon's
// all-or-nothing RTP print setting.
void CZavNetRcv::SetPrintFlag(u32 dwFlag) {
    m_dwRecvLogFlag = dwFlag;
    if (m_pcRtp) m_pcRtp->SetPrintFlag(dwFlag);
    if (m_pcRtcp) m_pcRtcp->SetPrintFlag(dwFlag);
}

void CZavNetRcv::AddPrintFlag(u32 dwFlag) { SetPrintFlag(m_dwRecvLogFlag | dwFlag); }

// Counters are cleared and the FEC buffer emptied before the start flag rises. Packets arriving
// earlier are still counted as dropped.
u16 CZavNetRcv::StartRcv() {
    {
        ZavLockGuard lock(m_tLock);
        ClearReceiveLocked();
    }
    ZavPrintf("[CZavNetRcv::StartRcv] this:0x%x\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
    if (m_pcRtp) m_pcRtp->RsRcvFec().RsResetBuf();
    m_bRcvStart = TRUE;
    m_tRcvStatus.m_bRcvStart = TRUE;
    return 0;
}

u16 CZavNetRcv::StopRcv() {
    ZavPrintf("[CZavNetRcv::StopRcv] this:0x%x\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
    // The flag drops first, so DealNetData takes its drop path before the counters are cleared.
    m_bRcvStart = FALSE;
    m_tRcvStatus.m_bRcvStart = FALSE;
    ZavLockGuard lock(m_tLock);
    ClearReceiveLocked();
    return 0;
}

void CZavNetRcv::ResetRcvPara() {
    ZavLockGuard lock(m_tLock);
    ClearReceiveLocked();
}

u16 CZavNetRcv::DealRtcpTimer() {
    if (!m_pcRtp || !m_pcRtcp) return ERROR_NET_RCV_NOCREATE;
    return m_pcRtcp->DealTimer();
}

// Static trampoline; the context is the receiver pointer registered in CreateCommon.
void CZavNetRcv::RcvCallBack(TRtpPack* pRtpPack, uintptr_t pContext) {
    auto* self = reinterpret_cast<CZavNetRcv*>(pContext);
    if (!self || !pRtpPack) return;
    self->DealNetData(pRtpPack);
}

void CZavNetRcv::DealNetData(TRtpPack* pRtpPack) {
    // The received-packet count is the atomic the RTCP session reads too (the statistics
    // report it); the rest is written under the lock, which only a stopped receiver needs
    // here.
    // One writer (the receive thread): a plain increment of the atomic, no locked add.
    m_dwPackRecvd.store(m_dwPackRecvd.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    // A packet on a stopped receiver counts as lost and advances both frame IDs. It does not
    // return here, so it still reaches the payload switch below.
    if (!m_bRcvStart) {
        ZavLockGuard lock(m_tLock);
        m_tRcvStatistics.m_dwPackLose++;
        m_FrmHdr.m_dwFrameID++;
        m_tRcvStatus.m_dwFrameID++;
        if (Flag(enLogFlag_Recv_LostPacket))
            ZavPrintf("[DealNetData] droped. obj is not start. this:0x%x Payload=%d, ssrc=%d, sn:%d\n",
                      static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)), pRtpPack->m_byPayload,
                      pRtpPack->m_dwSSRC, pRtpPack->m_wSequence);
    }
    // The raw handler sees each packet before payload parsing, and only while started.
    if (m_bRcvStart && m_pRtpCallBackHandler) m_pRtpCallBackHandler(pRtpPack, m_pRtpContext);
    const u8 t = pRtpPack->m_byPayload;
    switch (t) {
        // Static RTP payload numbers are split by type: 0, 4, 5, 8, 9, 15 and 18 are audio, 34 is
        // H.263 and 31 is H.261. Other numbers go to DealExtPayload, whose false return means
        // unrecognised and is logged only under the parse-error flag.
        case 0: case 4: case 5: case 8: case 9: case 15: case 18:
            DealG7xx(pRtpPack);
            break;
        case 34:
            DealH263(pRtpPack);
            break;
        case 31:
            DealH261(pRtpPack);
            break;
        default:
            if (!DealExtPayload(pRtpPack) && Flag(enLogFlag_Recv_ParseError))
                ZavPrintf("[DealNetData] Unknow payload --- pRtpPack->m_byPayload=%d, m_byRmtActivePT=%d, m_byRealPT=%d \n",
                          t, m_byRmtActivePT, m_byRealPT);
            break;
    }
}

u16 CZavNetRcv::GetStatus(TZavRcvStatus& tStatus) {
    // The two mirrored flags are refreshed so the copy matches the live settings. The copy is
    // taken without the lock.
    m_tRcvStatus.m_bReverseG7221c = m_bReverseG7221c;
    m_tRcvStatus.m_bH264DependMark = m_bH264DependMark;
    tStatus = m_tRcvStatus;
    return 0;
}

u16 CZavNetRcv::GetStatistics(TZavRcvStatistics& tStatis) {
    tStatis = m_tRcvStatistics;
    // The packet count comes from the atomic, which is current, not from the statistics struct.
    tStatis.m_dwPackNum = m_dwPackRecvd.load(std::memory_order_relaxed);
    return 0;
}

u16 CZavNetRcv::GetAdvancedRcvInfo(TAdvancedRcvInfo& t) {
    t.m_bRepeatSend = m_bRepeatSend;
    t.m_tRSParam = m_tRSParam;
    t.m_byRmtActivePT = m_byRmtActivePT;
    t.m_byRealPT = m_byRealPT;
    t.m_byLastFrameType = m_FrmHdr.m_byMediaType;
    t.m_bHdFlag = m_bHd;
    t.m_nPacketBuffNum = m_nPacketBuffNum;
    t.m_dwBufBlockSize = m_cListBuffMgr.GetBlockSize();
    t.m_dwBufTotalNum = m_cListBuffMgr.GetTotalNum();
    // The key buffer is zeroed first. At most kMaxKeyLen key bytes are then copied, so a short key
    // leaves zeros after it.
    memset(t.m_szKeyBuf, 0, sizeof(t.m_szKeyBuf));
    if (m_pszMaterialBuf) {
        t.m_bDecryption = TRUE;
        t.m_byDecryptMode = m_byDecryptMode;
        t.m_wKeySize = m_wMaterialBufLen;
        memcpy(t.m_szKeyBuf, m_pszMaterialBuf, m_wMaterialBufLen < kMaxKeyLen ? m_wMaterialBufLen : kMaxKeyLen);
    } else {
        t.m_bDecryption = FALSE;
        t.m_byDecryptMode = 0;
        t.m_wKeySize = 0;
    }
    t.m_dwPrintFlag = m_dwRecvLogFlag;
    // The SSRC is the last one seen and is 0 after any counter reset.
    t.m_dwSSRC = m_tLastInfo.m_dwSSRC;
    return 0;
}

// RTCP-side trampoline, registered only by the frame-mode Create.
void CZavNetRcv::GetNetrcvFieldCallback(TNetRcvField* ptField, uintptr_t pContext) {
    if (!pContext || !ptField) return;
    reinterpret_cast<CZavNetRcv*>(pContext)->HandleGetNetrcvField(*ptField);
}

// Only the two counters are written; other fields of tField keep what the caller put there.
void CZavNetRcv::HandleGetNetrcvField(TNetRcvField& tField) {
    tField.m_dwPackRecvd = m_dwPackRecvd.load(std::memory_order_relaxed);
    tField.m_dwPhyPackLost = m_dwPhyPackLost.load(std::memory_order_relaxed);
}

// The relay of received RTP is process-wide: one socket, address and port for every
// receiver. The lock keeps the socket alive while a receive path forwards through it.
namespace {
std::mutex g_relayLock;
CZavSocket* g_pRelaySocket = nullptr;
u32 g_dwRelayIp = 0;
u16 g_wRelayPort = 0;
}  // namespace

// One relay serves all receivers, so a second start anywhere logs and changes nothing. Every path
// returns 0, so RelayRunning is the way to check the result.
u16 CZavNetRcv::RelayRtpStart(u32 dwIP, u16 wPort) {
    std::lock_guard<std::mutex> lock(g_relayLock);
    if (g_pRelaySocket) {
        ZavPrintf("Debug has Started. Please stop first!\n");
        return 0;
    }
    if (!m_pcRtp) {
        ZavPrintf("NetRcv is not ready! (NULL == m_pcRtp)\n");
        return 0;
    }
    // The socket has no transport: nothing binds one to it, so the relay forwards nothing.
    g_pRelaySocket = new (std::nothrow) CZavSocket(nullptr);
    if (!g_pRelaySocket) return 0;
    g_dwRelayIp = dwIP;
    g_wRelayPort = wPort;
    m_pcRtp->SetRawTransHandle(TransRtpCallBack);
    return 0;
}

u16 CZavNetRcv::RelayRtpStop() {
    // The hook is removed before taking the lock, so no new forward starts. A forward already
    // inside TransRtpCallBack holds the lock, so the delete below waits for it.
    if (m_pcRtp) m_pcRtp->SetRawTransHandle(nullptr);
    std::lock_guard<std::mutex> lock(g_relayLock);
    delete g_pRelaySocket;
    g_pRelaySocket = nullptr;
    g_dwRelayIp = 0;
    g_wRelayPort = 0;
    return 0;
}

BOOL32 CZavNetRcv::RelayRunning() {
    std::lock_guard<std::mutex> lock(g_relayLock);
    return g_pRelaySocket ? TRUE : FALSE;
}

void CZavNetRcv::TransRtpCallBack(u8* pBuf, u32 dwSize) {
    std::lock_guard<std::mutex> lock(g_relayLock);
    if (!g_pRelaySocket || !g_dwRelayIp || !g_wRelayPort || !pBuf || !dwSize || !g_pRelaySocket->trans) return;
    // The cap keeps the s32 length passed to SendTo positive.
    if (dwSize > 0x7FFFFFFF) return;
    // A pooled packet of the transport's instance, stamped now, from the legacy stack.
    g_pRelaySocket->SendTo(pBuf, static_cast<s32>(dwSize), PKT_MIDDLE_PRI_DATA);
}

void CZavNetRcv::CloseRecord() {
    ZavCloseRecordFiles(m_pFrameData, m_pFrameInfo, m_bStartSave);
}

// A count of 0 ends recording early and reports the frames left. A nonzero count starts recording
// only if none is pending. A failed file open also returns 0.
u16 CZavNetRcv::SaveSendData(u32 dwFrameNum) {
    if (dwFrameNum == 0) {
        CloseRecord();
        ZavPrintf("Save data over! left frame:%d\n", m_dwSaveFramenum);
        m_dwSaveFramenum = 0;
        return 0;
    }
    if (m_dwSaveFramenum) {
        ZavPrintf("last save operator is not complete! left frame:%d\n", m_dwSaveFramenum);
        return 0;
    }
    if (!ZavOpenRecordFiles("rcv", this, m_byRealPT, "wb", m_pFrameData, m_pFrameInfo, m_bStartSave)) return 0;
    // Saving waits for a key frame. DoRecordFrame sets this flag on the first one.
    m_bStartSave = FALSE;
    m_dwSaveFramenum = dwFrameNum;
    return 0;
}

// Appends the frame bytes to the data file and a text line to the info file. Non-key frames are
// skipped until the first key frame. The file pair closes once the requested count reaches zero.
void CZavNetRcv::DoRecordFrame(PFRAMEHDR f, s32 nWidth, s32 nHeight) {
    if (!m_pFrameData || !m_pFrameInfo || !m_dwSaveFramenum) return;
    if (!m_bStartSave) {
        if (!f->m_tVideoParam.m_bKeyFrame) return;
        m_bStartSave = TRUE;
    }
    // A zero-size frame writes no bytes, so written equals 0 and no error is logged.
    const size_t written = f->m_dwDataSize ? fwrite(f->m_pData, 1, f->m_dwDataSize, m_pFrameData) : 0;
    if (written != f->m_dwDataSize)
        ZavPrintf("CZavNetRcv fwrite, nret:[%d], datasize:[%d]\n", static_cast<s32>(written), f->m_dwDataSize);
    fprintf(m_pFrameInfo, "\n\nFrame Id:%u\n", f->m_dwFrameID);
    fprintf(m_pFrameInfo, "Frame Rate:%u\t", f->m_byFrameRate);
    fprintf(m_pFrameInfo, "Payload:%u\t", f->m_byMediaType);
    fprintf(m_pFrameInfo, "TS:%u\t", m_dwTimeStamp);
    fprintf(m_pFrameInfo, "Is Key Frame:%d\t", f->m_tVideoParam.m_bKeyFrame);
    fprintf(m_pFrameInfo, "Is HD:%d\t", m_bHd);
    fprintf(m_pFrameInfo, "Length:%d\t", f->m_dwDataSize);
    fprintf(m_pFrameInfo, "Height:%u\t", static_cast<unsigned>(nHeight));
    fprintf(m_pFrameInfo, "Weidth:%u\n", static_cast<unsigned>(nWidth));
    if (--m_dwSaveFramenum == 0) CloseRecord();
}

}  // namespace zav
