// Legacy sender: creation, frame dispatch, timestamps, retransmission settings, status.
#include "source/media/zav_impl/zav_netsnd.h"

#include <stdlib.h>
#include <string.h>

#include "source/common/vorl_debug_file.h"
#include "source/media/zav_impl/zav_codes.h"
#include "source/media/zav_impl/zav_common.h"
#include "source/media/zav_impl/zav_platform.h"
#include "source/media/zav_impl/zav_record_files.h"

namespace zav {

// Drives a sender built from one CZavRtp and one CZavRtcp. Create checks the parameters, allocates
// and links the pair, and sizes sending from bandwidth and frame rate; most other calls check
// Created() first and return ERROR_SND_NOCREATE_NETSND without it. Send checks a frame, advances
// frame ID and timestamp, and records it while a SaveSendData run lasts. It then sends the frame
// through FEC for video when that is enabled, or else through the packer that SendByType picks by
// media type; the second Send writes ready RTP packets. Retransmission, FEC, encryption and
// address settings go to the pair or are kept for status reports, and g_bSelfSnd gates
// SelfTestSend.
BOOL32 g_bSelfSnd = 0;

namespace {

// Media types Create accepts: the listed values and 96 through 103.
bool IsAcceptedType(u8 t) {
    switch (t) {
        case 0: case 4: case 5: case 8: case 9: case 15: case 18: case 31: case 33: case 34: case 106:
            return true;
        default:
            return t >= 96 && t <= 103;
    }
}

// Types Create treats as video: these get the RTP video flags, the H.261/H.263 header lists and
// paced sending.
bool IsVideoType(u8 t) { return t == 31 || t == 33 || t == 34 || t == 97 || t == 101 || t == 106; }

}  // namespace

// Also counts 105, which IsVideoType alone does not.
BOOL32 CZavNetSnd::IsVideoPayLoad(u8 t) { return IsVideoType(t) || t == 105; }

CZavNetSnd::CZavNetSnd() = default;

CZavNetSnd::~CZavNetSnd() {
    FreeBuf();
    CloseRecord();
}

// Releases RTP, RTCP, header lists, key, data, self-test and FEC buffers and resets counters and
// flags, so Create starts from a zeroed state.
void CZavNetSnd::FreeBuf() {
    delete m_pcRtp;
    m_pcRtp = nullptr;
    delete m_pcRtcp;
    m_pcRtcp = nullptr;
    delete m_ptH261HeaderList;
    m_ptH261HeaderList = nullptr;
    delete m_ptH263HeaderList;
    m_ptH263HeaderList = nullptr;
    free(m_pszMaterialBuf);
    m_pszMaterialBuf = nullptr;
    m_wMaterialBufLen = 0;
    free(m_pData);
    m_pData = nullptr;
    m_dwDataSize = 0;
    free(m_pSelfFrameBuf);
    m_pSelfFrameBuf = nullptr;
    m_tSelfFrmHdr = FRAMEHDR{};
    m_dwFrameId = 0;
    m_dwTimeStamp = 0;
    m_dwNetBand = 0;
    m_nMaxSendNum = 0;
    m_nMaxSendSize = 0;
    m_tZavSndStatus = TZavSndStatus{};
    m_tZavSndStatistics = TZavSndStatistics{};
    m_tOldRtp = TRtpPack{};
    m_tNewH264HeaderList.m_dwNaluNum = 0;
    m_tNewH264HeaderList.m_dwNaluInfoNum = 0;
    FreeFecBuf();
    m_bReverseG7221c = FALSE;
    m_bFregmentSlice = FALSE;
    m_bHd = FALSE;
    m_dwSliceNo0001 = 0;
    m_b261TransOrder = m_b261DeterminateOrder = FALSE;
    m_b263TransOrder = m_b263DeterminateOrder = FALSE;
    m_byLastEBit = 0;
}

// For video, the sending rate is 1.5 × dwNetBand and goes to the RTP pacing timer; m_pcRtp must
// exist here. Audio uses dwNetBand unchanged and leaves m_dwNetBand as it was. The per-frame
// budget is rate × 2 / (fps × 8) bytes: 2,000,000 at 25 fps gives a rate of 3,000,000 and 30000
// bytes.
void CZavNetSnd::SizeSending(u32 dwNetBand, bool bPrint) {
    u32 rate = dwNetBand;
    if (m_bVidPayload) {
        rate = dwNetBand + dwNetBand / 2;
        if (bPrint) ZavPrintf("Test bit rate:%d -> %d\n", rate, dwNetBand);
        m_pcRtp->SetSendUseTimer(g_nSendUseTimer, static_cast<s32>(rate));
        m_dwNetBand = dwNetBand;
    }
    const u32 fps = m_byFrameRate ? m_byFrameRate : 25;
    m_nMaxSendSize = static_cast<s32>(static_cast<u64>(rate) * 2 / (fps * 8));
    // The packet count rounds up by g_dwUdpMaxExtendPackLen and stops at 400; the byte budget is
    // capped at 400 encrypted packets.
    s32 num = static_cast<s32>((static_cast<u32>(m_nMaxSendSize) + g_dwUdpMaxExtendPackLen - 1) / g_dwUdpMaxExtendPackLen);
    m_nMaxSendNum = num > 400 ? 400 : num;
    if (m_nMaxSendSize > static_cast<s32>(g_dwUdpMaxEncryptPackLen * 400)) m_nMaxSendSize = g_dwUdpMaxEncryptPackLen * 400;
}

u16 CZavNetSnd::Create(u32 dwMaxFrameSize, u32 dwNetBand, u8 byFrameRate, u8 byMediaType, u32 dwSSRC) {
    // Refuses a zero or over-limit frame size, zero bandwidth, more than 60 fps, or a type
    // IsAcceptedType rejects; a frame rate of 0 means 25.
    if (dwMaxFrameSize == 0 || dwMaxFrameSize > kMaxFrameSize || dwNetBand == 0 || byFrameRate > 60 ||
        !IsAcceptedType(byMediaType))
        return ERROR_SND_PARAM;
    // A second Create releases the first one's objects.
    FreeBuf();
    m_byFrameRate = byFrameRate ? byFrameRate : 25;
    m_pcRtp = new (std::nothrow) CZavRtp;
    m_pcRtcp = new (std::nothrow) CZavRtcp;
    // If either allocation fails, both are freed and a memory error is returned.
    if (!m_pcRtp || !m_pcRtcp) {
        FreeBuf();
        return ERROR_NET_RCV_MEMORY;
    }
    const u32 ssrc = dwSSRC ? dwSSRC : GetExclusiveSSRC();
    // The timestamp is seeded with the SSRC, which comes from GetExclusiveSSRC when dwSSRC is 0.
    m_dwTimeStamp = ssrc;
    // FreeBuf zeroed m_dwFrameId, so a newly created sender starts at frame ID 1.
    m_dwFrameId++;
    const BOOL32 video = IsVideoType(byMediaType);
    u16 ret = m_pcRtp->Create(ssrc, video, video);
    if (ret == 0) ret = m_pcRtcp->Create(ssrc);
    if (ret != 0) {
        FreeBuf();
        return ret;
    }
    // RTP and RTCP are linked to each other.
    m_pcRtp->SetRtcp(m_pcRtcp);
    m_pcRtcp->SetRtp(m_pcRtp);
    m_pcRtcp->SetSendingStatus(true);
    m_byMediaType = byMediaType;
    m_dwMaxFrameSize = dwMaxFrameSize;
    if (video) {
        m_ptH261HeaderList = new (std::nothrow) TH261HeaderList{};
        m_ptH263HeaderList = new (std::nothrow) TH263HeaderList{};
        if (!m_ptH261HeaderList || !m_ptH263HeaderList) {
            FreeBuf();
            return ERROR_NET_RCV_MEMORY;
        }
    }
    m_bVidPayload = video;
    // Runs after m_bVidPayload is set, because the pacing step depends on it.
    SizeSending(dwNetBand, true);
    m_tZavSndStatus.m_byFrameRate = m_byFrameRate;
    m_tZavSndStatus.m_dwNetBand = dwNetBand;
    m_tZavSndStatus.m_byMediaType = byMediaType;
    m_tZavSndStatus.m_dwFrameID = m_dwFrameId;
    m_tZavSndStatus.m_dwMaxFrameSize = dwMaxFrameSize;
    m_tSelfFrmHdr = FRAMEHDR{};
    m_tSelfFrmHdr.m_byMediaType = byMediaType;
    m_tSelfFrmHdr.m_byFrameRate = m_byFrameRate;
    m_tNewH264HeaderList.m_dwNaluNum = 0;
    m_bH264Is00000001Flag = FALSE;
    m_bHd = FALSE;
    m_bFregmentSlice = FALSE;
    return 0;
}

u16 CZavNetSnd::SetSndInfo(u32 dwNetBand, u8 byFrameRate) {
    if (!Created()) return ERROR_SND_NOCREATE_NETSND;
    // Bandwidth is not checked here; only a zero frame rate is refused.
    if (byFrameRate == 0) return ERROR_SND_PARAM;
    m_byFrameRate = byFrameRate;
    SizeSending(dwNetBand, false);
    m_tZavSndStatus.m_byFrameRate = byFrameRate;
    m_tZavSndStatus.m_dwNetBand = dwNetBand;
    // When retransmission is on, its buffer is resized from the new m_nMaxSendNum.
    if (m_bRepeatSend) ResetRSFlag(m_wBufTimeSpan, TRUE);
    if (m_pcRtp->RsSndFec().IsCreated()) {
        // RS FEC takes the bandwidth divided by 8: 800,000 gives 100,000.
        m_pcRtp->RsSndFec().RsSetSndInfo(dwNetBand / 8, byFrameRate);
        ZavPrintf("RsSetSndInfo:%d,%d\n", dwNetBand / 8, byFrameRate);
    }
    return 0;
}

u16 CZavNetSnd::ResetSndInfo() {
    if (!Created()) return ERROR_SND_NOCREATE_NETSND;
    // Reapplies the stored bandwidth and rate, which refreshes the derived sizes.
    return SetSndInfo(m_tZavSndStatus.m_dwNetBand, m_byFrameRate);
}

u16 CZavNetSnd::SetTimestamp(u32 dwTimeStamp) {
    // Send adds the frame's step before it is used, so the next frame carries dwTimeStamp plus one
    // step.
    m_dwTimeStamp = dwTimeStamp;
    return 0;
}

u16 CZavNetSnd::SetSeqNum(u16 wSeqNum) {
    if (m_pcRtp) m_pcRtp->setSeqNum(wSeqNum);
    return 0;
}

u16 CZavNetSnd::SetSyncType(u32 dwSyncType) {
    m_dwSyncType = dwSyncType;
    return 0;
}

void CZavNetSnd::CleanLastPacket() {
    // Also clears the send statistics.
    m_byLastEBit = 0;
    m_tZavSndStatistics = TZavSndStatistics{};
    if (m_pcRtp) m_pcRtp->CleanLastPacket();
}

u16 CZavNetSnd::ResetSSRC(u32 dwSSRC) {
    if (!Created()) return ERROR_SND_NOCREATE_NETSND;
    // The timestamp keeps running; only the SSRC and the last-packet state change.
    const u32 ssrc = dwSSRC ? dwSSRC : GetExclusiveSSRC();
    CleanLastPacket();
    m_pcRtp->ResetSSRC(ssrc);
    m_pcRtcp->ResetSSRC(ssrc);
    return 0;
}

u16 CZavNetSnd::ResetRSFlag(u16 wBufTimeSpan, BOOL32 bRepeatSnd) {
    if (!Created()) return ERROR_SND_NOCREATE_NETSND;
    u32 span = wBufTimeSpan;
    // Spans over 3000 ms are only warned about; spans under 1520 ms are raised to 1520.
    if (span > 3000) {
        ZavPrintf("[WARN] ResetRSFlag Timespan(%d) too long.\n", span);
    } else if (span < 1520) {
        ZavPrintf("[WARN] ResetRSFlag Timespan(%d) too short, change to 1520 ms!\n", span);
        span = 1520;
    }
    u32 units;
    if (m_bVidPayload) {
        // Video spans round up to 40 ms: 1600 with m_nMaxSendNum 10 at 25 fps gives 1600 × 10 × 25
        // / 1000 = 400 units, clamped to 100 through 2048.
        span = (span + 39) / 40 * 40;
        units = static_cast<u16>(span * static_cast<u32>(m_nMaxSendNum) * m_byFrameRate / 1000);
        if (units < 100) units = 100;
        if (units > 2048) units = 2048;
    } else {
        // Audio rounds up to 20 ms and takes one unit per 20 ms: 1520 gives 76.
        span = (span + 19) / 20 * 20;
        units = span / 20;
        if (units > 2048) units = 2048;
    }
    m_wBufTimeSpan = static_cast<u16>(span);
    m_bRepeatSend = TRUE;
    if (m_dwSendLogFlag & enLogFlag_Send_Create)
        ZavPrintf("[CZavNetSnd::ResetRSFlag] bRepeatSnd:%d, wBufTimeSpan:%d, real bRepeatSnd:%d, real wBufTimeSpan:%d, "
                  "wRLBUnitNum:%d \n",
                  bRepeatSnd, wBufTimeSpan, m_bRepeatSend, m_wBufTimeSpan, units);
    return m_pcRtp->ResetRSFlag(static_cast<u16>(units), TRUE);
}

u16 CZavNetSnd::SetAudioResend(s32 nResendTimes, s32 nResendSpan) {
    if (!Created()) return ERROR_SND_NOCREATE_NETSND;
    // Audio resend turns retransmission on first if it is off; the 500 ms requested is raised to
    // 1520, giving 76 units.
    if (nResendTimes > 0 && nResendSpan > 0 && !m_bRepeatSend) ResetRSFlag(500, TRUE);
    return m_pcRtp->SetAudioResend(nResendTimes, nResendSpan);
}

// Reports not-created when there is no RTCP object.
u16 CZavNetSnd::DealRtcpTimer() { return m_pcRtcp ? m_pcRtcp->DealTimer() : static_cast<u16>(ERROR_SND_NOCREATE_NETSND); }

u16 CZavNetSnd::SetHDFlag(BOOL32 bHd) {
    m_bHd = bHd;
    return 0;
}

u16 CZavNetSnd::SetFregmentSlice(BOOL32 bFregment) {
    m_bFregmentSlice = bFregment;
    return 0;
}

u16 CZavNetSnd::SetActivePT(u8 byLocalActivePT) {
    m_byLocalActivePT = byLocalActivePT;
    return 0;
}

u16 CZavNetSnd::SetReverseG7221c(BOOL32 bReverse) {
    if (!Created()) return ERROR_SND_NOCREATE_NETSND;
    m_bReverseG7221c = bReverse;
    m_tZavSndStatus.m_bReverseG7221c = bReverse;
    return 0;
}

u16 CZavNetSnd::SetCurByteOrderH261(u8 byOrder) {
    if (!Created()) return ERROR_SND_NOCREATE_NETSND;
    m_byCurByteOrderH261 = byOrder;
    return 0;
}

u16 CZavNetSnd::SetNetSndParam(TNetSndParam tParam, BOOL32 bReuseAddr) {
    if (!Created()) return ERROR_SND_NOCREATE_NETSND;
    if (tParam.m_byNum > kMaxRemoteNum) return ERROR_SND_PARAM;
    // The RTP side, then the RTCP side: local address, remotes, broadcast / multicast marks.
    for (int side = 0; side < 2; ++side) {
        const bool rtp = side == 0;
        const TNetSession& local = tParam.m_tLocalNet;
        u16 ret = rtp ? m_pcRtp->SetLocalAddr(local.m_dwRTPAddr, local.m_wRTPPort, bReuseAddr, FALSE)
                      : m_pcRtcp->SetLocalAddr(local.m_dwRTCPAddr, local.m_wRTCPPort, bReuseAddr);
        // A failure returns at once: the RTP side may already be set when the RTCP side fails, and
        // m_tZavSndStatus keeps the old addresses.
        if (ret != 0) return ret;
        TRemoteAddr remotes{};
        remotes.m_byNum = tParam.m_byNum;
        int mark = 0;  // 1 broadcast, 2 multicast; a later address overrides
        u32 group = 0;
        for (int i = 0; i < tParam.m_byNum; ++i) {
            const TNetSession& r = tParam.m_tRemoteNet[i];
            remotes.m_tAddr[i].m_dwIP = rtp ? r.m_dwRTPAddr : r.m_dwRTCPAddr;
            remotes.m_tAddr[i].m_wPort = rtp ? r.m_wRTPPort : r.m_wRTCPPort;
            if (IsBCastAddr(remotes.m_tAddr[i].m_dwIP)) mark = 1;
            // Multicast joins the group of the last multicast remote, on the local address.
            if (IsMCastAddr(remotes.m_tAddr[i].m_dwIP)) mark = 2, group = remotes.m_tAddr[i].m_dwIP;
        }
        if (mark == 1) ret = rtp ? m_pcRtp->SetBCastOpt() : m_pcRtcp->SetBCastOpt();
        if (mark == 2)
            ret = rtp ? m_pcRtp->SetMCastOpt(local.m_dwRTPAddr, group, FALSE)
                      : m_pcRtcp->SetMCastOpt(local.m_dwRTCPAddr, group, FALSE);
        if (ret != 0) return ret;
        ret = rtp ? m_pcRtp->SetRemoteAddr(remotes) : m_pcRtcp->SetRemoteAddr(remotes);
        if (ret != 0) return ret;
    }
    m_tZavSndStatus.m_tSendAddr = tParam;
    // Reapplies the stored RTCP callback to the configured RTCP side.
    m_pcRtcp->SetRtcpCallback(m_tRtcpCb.m_pRtcpCallback, m_tRtcpCb.m_pContext);
    return 0;
}

u16 CZavNetSnd::GetNetSndParam(TNetSndParam* ptParam) {
    if (!Created()) return ERROR_SND_NOCREATE_NETSND;
    if (!ptParam) return ERROR_SND_PARAM;
    *ptParam = TNetSndParam{};
    m_pcRtp->GetLocalAddr(&ptParam->m_tLocalNet.m_dwRTPAddr, &ptParam->m_tLocalNet.m_wRTPPort);
    m_pcRtcp->GetLocalAddr(&ptParam->m_tLocalNet.m_dwRTCPAddr, &ptParam->m_tLocalNet.m_wRTCPPort);
    TRemoteAddr rtp{}, rtcp{};
    m_pcRtp->GetRemoteAddr(rtp);
    m_pcRtcp->GetRemoteAddr(rtcp);
    // The count comes from the RTP side, capped at kMaxRemoteNum; RTCP entries fill in up to their
    // own count.
    ptParam->m_byNum = rtp.m_byNum > kMaxRemoteNum ? kMaxRemoteNum : rtp.m_byNum;
    for (int i = 0; i < ptParam->m_byNum; ++i) {
        ptParam->m_tRemoteNet[i].m_dwRTPAddr = rtp.m_tAddr[i].m_dwIP;
        ptParam->m_tRemoteNet[i].m_wRTPPort = rtp.m_tAddr[i].m_wPort;
    }
    for (int i = 0; i < rtcp.m_byNum && i < kMaxRemoteNum; ++i) {
        ptParam->m_tRemoteNet[i].m_dwRTCPAddr = rtcp.m_tAddr[i].m_dwIP;
        ptParam->m_tRemoteNet[i].m_wRTCPPort = rtcp.m_tAddr[i].m_wPort;
    }
    return 0;
}

u16 CZavNetSnd::RemoveNetSndLocalParam() {
    if (!Created()) return ERROR_SND_NOCREATE_NETSND;
    m_pcRtp->RemoveLocalAddr();
    m_pcRtcp->RemoveLocalAddr();
    return 0;
}

u16 CZavNetSnd::SetSrcAddr(TNetSession tSrc) {
    if (!Created()) return ERROR_SND_NOCREATE_NETSND;
    m_pcRtp->SetSrcAddr(tSrc.m_dwRTPAddr, tSrc.m_wRTPPort);
    m_pcRtcp->SetSrcAddr(tSrc.m_dwRTCPAddr, tSrc.m_wRTCPPort);
    return 0;
}

u16 CZavNetSnd::GetSndSocketInfo(TZavSndSocketInfo& tRtp, TZavSndSocketInfo& tRtcp) {
    if (!Created()) return ERROR_SND_NOCREATE_NETSND;
    m_pcRtp->GetSndSocketInfo(tRtp);
    m_pcRtcp->GetSndSocketInfo(tRtcp);
    return 0;
}

u16 CZavNetSnd::ResetFrameId() {
    if (!Created()) return ERROR_SND_NOCREATE_NETSND;
    m_tZavSndStatus.m_dwFrameID = ++m_dwFrameId;
    return 0;
}

// A null key clears encryption and succeeds. Mode 1 takes 16, 24 or 32 key bytes and mode 0 takes
// 8, copied into a zero-filled buffer 4 bytes longer. The old key is freed first, so a rejected
// key leaves none.
u16 CZavNetSnd::SetEncryptKey(char* pszKeyBuf, u16 wKeySize, u8 byEncryptMode) {
    free(m_pszMaterialBuf);
    m_pszMaterialBuf = nullptr;
    m_wMaterialBufLen = 0;
    if (!pszKeyBuf) return 0;
    size_t bufLen;
    if (byEncryptMode == 1 && (wKeySize == 16 || wKeySize == 24 || wKeySize == 32))
        bufLen = wKeySize + 4u;
    else if (byEncryptMode == 0 && wKeySize == 8)
        bufLen = 12;
    else
        return ERROR_SND_KEY;
    m_pszMaterialBuf = static_cast<u8*>(calloc(1, bufLen));
    if (!m_pszMaterialBuf) return ERROR_NET_RCV_MEMORY;
    memcpy(m_pszMaterialBuf, pszKeyBuf, wKeySize);
    m_wMaterialBufLen = wKeySize;
    m_byEncryptMode = byEncryptMode;
    return 0;
}

u16 CZavNetSnd::GetStatus(TZavSndStatus& tStatus) {
    // The FEC fields are refreshed from the members on each call before the copy.
    m_tZavSndStatus.m_tFecParam.m_bUseFec = m_bFecEnable;
    m_tZavSndStatus.m_tFecParam.m_nFecMode = m_byFecMode;
    m_tZavSndStatus.m_tFecParam.m_nFecPacklen = m_wFecPackLen;
    m_tZavSndStatus.m_tFecParam.m_bIntraFrame = m_bIntraFrame;
    m_tZavSndStatus.m_tFecParam.m_nFecDataPackNum = m_nFecDataPackNum;
    m_tZavSndStatus.m_tFecParam.m_nFecCrcPackNum = m_nFecCrcPackNum;
    m_tZavSndStatus.m_bReverseG7221c = m_bReverseG7221c;
    tStatus = m_tZavSndStatus;
    return 0;
}

u16 CZavNetSnd::GetStatistics(TZavSndStatistics& tStatis) {
    tStatis = m_tZavSndStatistics;
    return 0;
}

u16 CZavNetSnd::GetAdvancedSndInfo(TAdvancedSndInfo& tInfo) {
    tInfo = TAdvancedSndInfo{};
    tInfo.m_bRepeatSend = m_bRepeatSend;
    tInfo.m_nMaxSendNum = m_nMaxSendNum;
    tInfo.m_wBufTimeSpan = m_wBufTimeSpan;
    tInfo.m_byLocalActivePT = m_byLocalActivePT;
    tInfo.m_bHdFlag = m_bHd;
    tInfo.m_bFregmentSlice = m_bFregmentSlice;
    if (m_pcRtp) m_pcRtp->GetAdvancedSndInfo(tInfo);
    // Key bytes and length are copied out only when a key is set.
    if (m_pszMaterialBuf) {
        tInfo.m_bEncryption = TRUE;
        tInfo.m_byEncryptMode = m_byEncryptMode;
        tInfo.m_wKeySize = m_wMaterialBufLen;
        memcpy(tInfo.m_szKeyBuf, m_pszMaterialBuf, m_wMaterialBufLen);
    }
    tInfo.m_dwPrintFlag = m_dwSendLogFlag;
    return 0;
}

u16 CZavNetSnd::SetRtcpCallback(RTCPCALLBACK pCallback, uintptr_t pContext) {
    // Stored as well, so SetNetSndParam can reapply it.
    m_tRtcpCb.m_pRtcpCallback = pCallback;
    m_tRtcpCb.m_pContext = pContext;
    if (m_pcRtcp) m_pcRtcp->SetRtcpCallback(pCallback, pContext);
    return 0;
}

u16 CZavNetSnd::SendRtcpStatisReq(u8* pBuf, u16 wLen, u32 dwTargetIP, u16 wTargetPort) {
    if (!Created()) return ERROR_SND_NOCREATE_NETSND;
    return m_pcRtcp->SendRtcpStatisReq(pBuf, wLen, dwTargetIP, wTargetPort);
}

u16 CZavNetSnd::RsFecSndStart(uintptr_t pContext, ChangeRate pFunc, u8 byDataNum) {
    if (!m_pcRtp) {
        ZavPrintf("RsFecSndStart Error \n");
        return ERROR_SND_RSFEC_START;
    }
    // m_dwNetBand is set only for video by SizeSending, so an audio sender passes 0 here.
    const u16 ret = m_pcRtp->RsSndFec().RsCreate(byDataNum, m_dwNetBand / 8, m_byFrameRate, pContext, pFunc);
    if (ret != 0) {
        ZavPrintf("m_pCRsSndFec.RsCreate Error %d \n", ret);
        return ERROR_SND_RSFEC_START;
    }
    return 0;
}

u16 CZavNetSnd::RsFecSndStop() {
    if (!m_pcRtp) return ERROR_SND_RSFEC_START;
    m_pcRtp->RsSndFec().RsStop();
    return 0;
}

// Sends one zeroed frame of nFrameLen bytes of the sender's media type nSndNum times, one
// every nSpan ms, past the frame counting of Send: timestamp and frame id stay as they are.
u16 CZavNetSnd::SelfTestSend(s32 nFrameLen, s32 nSndNum, s32 nSpan) {
    if (!Created()) return ERROR_SND_NOCREATE_NETSND;
    // Nothing is sent unless g_bSelfSnd is set.
    if (!g_bSelfSnd) return 0;
    if (nFrameLen < 0 || static_cast<u32>(nFrameLen) > m_dwMaxFrameSize) return ERROR_SND_PARAM;
    if (!m_pSelfFrameBuf) {
        // One zeroed buffer of m_dwMaxFrameSize bytes is kept across calls.
        m_pSelfFrameBuf = static_cast<u8*>(calloc(1, m_dwMaxFrameSize));
        if (!m_pSelfFrameBuf) return ERROR_NET_RCV_MEMORY;
    }
    m_tSelfFrmHdr.m_pData = m_pSelfFrameBuf;
    m_tSelfFrmHdr.m_dwDataSize = static_cast<u32>(nFrameLen);
    // A clock rate of 0 is taken as 1000 ticks per second.
    const u32 rate = ZavClkRateGet() ? ZavClkRateGet() : 1000;
    for (s32 i = 0; i < nSndNum; ++i) {
        const u32 start = ZavTickGet();
        const u16 ret = SendByType(&m_tSelfFrmHdr);
        if (ret != 0) return ret;
        // Converts ticks to ms: at 100 ticks per second, 3 ticks give 30 ms, and a span of 40 then
        // waits the remaining 10.
        const u64 spent = static_cast<u64>(ZavTickGet() - start) * 1000 / rate;
        if (nSpan > 0 && spent < static_cast<u64>(nSpan)) ZavTaskDelay(static_cast<u32>(nSpan - static_cast<s32>(spent)));
    }
    return 0;
}

void CZavNetSnd::SetPrintFlag(u32 dwFlag) {
    m_dwSendLogFlag = dwFlag;
    if (m_pcRtp) m_pcRtp->SetPrintFlag(dwFlag);
    if (m_pcRtcp) m_pcRtcp->SetPrintFlag(dwFlag);
}

void CZavNetSnd::AddPrintFlag(u32 dwFlag) { SetPrintFlag(m_dwSendLogFlag | dwFlag); }

// ---- frames ----

u16 CZavNetSnd::IncreaseTimestamp(PFRAMEHDR pFrmHdr, BOOL32 bAvalid) {
    if (!Created()) return ERROR_SND_NOCREATE_NETSND;
    const bool sync = m_dwSyncType == enSyncType_SsrcTs;
    const u32 size = pFrmHdr->m_dwDataSize;
    u32 step;
    switch (pFrmHdr->m_byMediaType) {
        case 0: case 8: step = sync ? 240 : (bAvalid ? size : 40); break;
        case 4: step = sync ? 40 : (bAvalid ? size : 40); break;
        case 9: step = sync ? 576 : (bAvalid ? size : 40); break;
        case 18: step = sync ? 80 : (bAvalid ? size : 40); break;
        case 99: step = sync ? 960 : (bAvalid ? size : 40); break;
        // Type 5: sizes up to 32 step 256, and larger sizes step 2 × size - 64, so 100 gives 136.
        case 5: step = sync ? 40 : (bAvalid ? (size <= 32 ? 256 : 2 * size - 64) : 40); break;
        case 15: step = sync ? 240 : (bAvalid ? 4 * size : 40); break;
        case 96: step = sync ? 1152 : 40; break;
        case 33: case 97: case 100: step = 40; break;
        case 98: step = 640; break;
        case 102: step = 1024; break;
        case 103: step = sync ? 512 : 1024; break;
        case 31: case 34: case 101: step = 3600; break;
        // Type 106 steps 90 × (1000 / rate) with integer division: 25 fps gives 3600, and 30 fps
        // gives 2970.
        case 106: step = m_byFrameRate ? 90 * (1000 / m_byFrameRate) : 1440; break;
        default: return ERROR_SND_PARAM;
    }
    m_dwTimeStamp += step;
    return 0;
}

// Writes one packet of dwSize bytes at the current timestamp; success counts one packet, while
// failure counts a lost frame and resets the sequence.
u16 CZavNetSnd::SendDirect(PFRAMEHDR pFrmHdr, u8 byPayload, const u8* pData, u32 dwSize, s32 nPreBuf) {
    TRtpPack pack{};
    pack.m_byPayload = WirePT(byPayload);
    pack.m_byMark = g_bIsSetAudioMarkBit ? 1 : 0;
    pack.m_dwTimeStamp = m_dwTimeStamp;
    pack.m_pRealData = const_cast<u8*>(pData);
    pack.m_nRealSize = static_cast<s32>(dwSize);
    pack.m_nPreBufSize = nPreBuf;
    (void)pFrmHdr;
    const u16 ret = m_pcRtp->Write(pack, TRUE, FALSE);
    if (ret == 0) {
        m_tZavSndStatistics.m_dwPackSendNum++;
    } else {
        m_tZavSndStatistics.m_dwFrameLoseNum++;
        m_pcRtp->ResetSeq();
    }
    return ret;
}

u16 CZavNetSnd::Send(PFRAMEHDR pFrmHdr, BOOL32 bAvalid) {
    if (!Created()) return ERROR_SND_NOCREATE_NETSND;
    // For an empty frame of a type other than 33 and 97, only the timestamp advances and
    // SendBySize(m_nMaxSendSize) runs; types 33 and 97 must have size 0 and then continue as a
    // normal frame.
    if (!bAvalid) {
        if (m_dwSendLogFlag & enLogFlag_Send_FrameInfo) ZavPrintf("[CZavNetSnd::Send] SEND NULL FRAME. \n");
        if (!pFrmHdr) {
            ZavPrintf("[CZavNetSnd::Send] SEND NULL FRAME Must set frame Header\n");
            return ERROR_SND_PARAM;
        }
        if (pFrmHdr->m_byMediaType != 33 && pFrmHdr->m_byMediaType != 97) {
            IncreaseTimestamp(pFrmHdr, FALSE);
            return m_pcRtp->SendBySize(m_nMaxSendSize);
        }
        if (pFrmHdr->m_dwDataSize != 0) {
            ZavPrintf("[CZavNetSnd::Send] SEND NULL FRAME Must set frame len equal 0. \n");
            return ERROR_SND_PARAM;
        }
    }
    if (!pFrmHdr) return ERROR_SND_PARAM;
    m_byMediaType = pFrmHdr->m_byMediaType;
    // An oversized frame, or a size without data, counts as lost and resets the RTP sequence.
    if (pFrmHdr->m_dwDataSize > m_dwMaxFrameSize || (pFrmHdr->m_dwDataSize && !pFrmHdr->m_pData)) {
        m_tZavSndStatistics.m_dwFrameLoseNum++;
        m_pcRtp->ResetSeq();
        if (m_dwSendLogFlag & enLogFlag_Send_ParseError)
            ZavPrintf("[CZavNetSnd::Send] MediaType:%u,SEND ERR Type:%u,Data:%x, DataSiz.%d MaxFrameSize.%d.\n",
                      m_byMediaType, pFrmHdr->m_byMediaType,
                      static_cast<u32>(reinterpret_cast<uintptr_t>(pFrmHdr->m_pData)), pFrmHdr->m_dwDataSize,
                      m_dwMaxFrameSize);
        return ERROR_SND_PARAM;
    }
    // Frame ID and frame count advance before sending, so a failed send still uses one of each.
    m_tZavSndStatus.m_dwFrameID = ++m_dwFrameId;
    m_tZavSndStatistics.m_dwFrameNum++;
    // The timestamp advances before the frame is handed on.
    IncreaseTimestamp(pFrmHdr, TRUE);
    if (m_dwSendLogFlag & enLogFlag_Send_FrameInfo)
        ZavPrintf("[CZavNetSnd::Send] Send Frame ID:%u, Type:%u, TS:%u, Size:%u, Key Frame:%u, Height:%u, Width:%u "
                  "SrcIp:%x SrcPort:%d\n",
                  pFrmHdr->m_dwFrameID, pFrmHdr->m_byMediaType, m_dwTimeStamp, pFrmHdr->m_dwDataSize,
                  pFrmHdr->m_tVideoParam.m_bKeyFrame, pFrmHdr->m_tVideoParam.m_wVideoHeight,
                  pFrmHdr->m_tVideoParam.m_wVideoWidth, m_tZavSndStatus.m_tSendAddr.m_tLocalNet.m_dwRTPAddr,
                  m_tZavSndStatus.m_tSendAddr.m_tLocalNet.m_wRTPPort);
    // Recording happens only while a run started by SaveSendData has frames left.
    if (m_dwSaveFramenum) DoRecordFrame(pFrmHdr);

    u16 ret;
    // With FEC enabled, a video frame takes the FEC path instead of the type dispatch.
    if (m_bFecEnable && m_bVidPayload) {
        ret = SendFecPack(pFrmHdr);
        if (ret != 0 && (m_dwSendLogFlag & enLogFlag_Send_ParseError))
            ZavPrintf("[CZavNetSnd::Send]FEC mode send payload: MEDIA_TYPE:%d ERROE CODE is %d \n", pFrmHdr->m_byMediaType,
                      ret);
        return ret;
    }
    ret = SendByType(pFrmHdr);
    if (ret != 0 && (m_dwSendLogFlag & enLogFlag_Send_ParseError))
        ZavPrintf("[CZavNetSnd::Send] MEDIA_TYPE:%d ERROE CODE is %d \n", pFrmHdr->m_byMediaType, ret);
    return ret;
}

u16 CZavNetSnd::SendByType(PFRAMEHDR pFrmHdr) {
    switch (pFrmHdr->m_byMediaType) {
        // Each type goes to one packer; 107 goes to FEC even when m_bFecEnable is off, and other
        // types are refused.
        case 0: case 4: case 5: case 8: case 9: case 15: case 18: case 98: case 99: case 102: case 103:
            return SendSdAudioPack(pFrmHdr);
        case 31: case 34: case 100: case 101: case 106:
            return SendSdPack(pFrmHdr);
        case 33: case 97:
            return SendExPack(pFrmHdr, FALSE);
        case 96:
            return SendExPack(pFrmHdr, TRUE);
        case 107:
            return SendFecPack(pFrmHdr);
        default:
            return ERROR_SND_PARAM;
    }
}

u16 CZavNetSnd::Send(TRtpPack* pRtpPack, BOOL32 bTrans, BOOL32 bAvalid) {
    if (!Created()) return ERROR_SND_NOCREATE_NETSND;
    // An invalid packet returns 0 with nothing counted.
    if (!bAvalid) return 0;
    if (!pRtpPack) return ERROR_SND_PARAM;
    m_tZavSndStatus.m_dwFrameID = ++m_dwFrameId;
    m_tZavSndStatistics.m_dwPackSendNum++;
    u16 ret;
    if (bTrans) {
        // A transferred packet is copied into m_tOldRtp with no prebuffer and written from that
        // copy.
        m_tOldRtp = *pRtpPack;
        m_tOldRtp.m_nPreBufSize = 0;
        ret = m_pcRtp->Write(m_tOldRtp, TRUE, TRUE);
    } else {
        // A sequence number that does not follow the last one resets the RTP sequence before
        // writing; with 16-bit wrap, 65535 followed by 0 counts as following.
        if (pRtpPack->m_wSequence != static_cast<u16>(m_tOldRtp.m_wSequence + 1)) m_pcRtp->ResetSeq();
        ret = m_pcRtp->Write(*pRtpPack, TRUE, FALSE);
        m_tOldRtp = *pRtpPack;
    }
    if (ret != 0) m_tZavSndStatistics.m_dwFrameLoseNum++;
    return ret;
}

// ---- recording ----

void CZavNetSnd::CloseRecord() {
    ZavCloseRecordFiles(m_pFrameData, m_pFrameInfo, m_bStartSave);
}

u16 CZavNetSnd::SaveSendData(u32 dwFrameNum) {
    // A count of 0 stops the current run and closes the files.
    if (dwFrameNum == 0) {
        CloseRecord();
        ZavPrintf("Save data over! left frame:%d\n", m_dwSaveFramenum);
        m_dwSaveFramenum = 0;
        return 0;
    }
    // A request made while a run is still going is ignored and returns 0.
    if (m_dwSaveFramenum) {
        ZavPrintf("last save operator is not complete! left frame:%d\n", m_dwSaveFramenum);
        return 0;
    }
    if (!ZavOpenRecordFiles("snd", this, m_byMediaType, "w", m_pFrameData, m_pFrameInfo, m_bStartSave))
        return ERROR_SND_PARAM;
    // Recording then waits for the next key frame.
    m_bStartSave = FALSE;
    m_dwSaveFramenum = dwFrameNum;
    return 0;
}

void CZavNetSnd::DoRecordFrame(PFRAMEHDR f) {
    // Runs only while both files are open.
    if (!m_pFrameData || !m_pFrameInfo) return;
    if (!m_bStartSave) {
        if (!f->m_tVideoParam.m_bKeyFrame) return;  // recording starts at a key frame
        m_bStartSave = TRUE;
    }
    // A short write is only logged.
    const size_t written = f->m_dwDataSize ? fwrite(f->m_pData, 1, f->m_dwDataSize, m_pFrameData) : 0;
    if (written != f->m_dwDataSize) ZavPrintf("netsend fwrite, nret:[%d], datasize:[%d]\n", static_cast<s32>(written), f->m_dwDataSize);
    fprintf(m_pFrameInfo, "\n\nFrame Id:%u\n", f->m_dwFrameID);
    fprintf(m_pFrameInfo, "Frame Rate:%u\t", f->m_byFrameRate);
    fprintf(m_pFrameInfo, "Payload:%u\t", f->m_byMediaType);
    fprintf(m_pFrameInfo, "TS:%u\t", f->m_dwTimeStamp);
    fprintf(m_pFrameInfo, "Is Key Frame:%d\t", f->m_tVideoParam.m_bKeyFrame);
    fprintf(m_pFrameInfo, "Is HD:%d\t", m_bHd);
    fprintf(m_pFrameInfo, "Length:%d\t", f->m_dwDataSize);
    fprintf(m_pFrameInfo, "Height:%u\t", f->m_tVideoParam.m_wVideoHeight);
    fprintf(m_pFrameInfo, "Weidth:%u\n", f->m_tVideoParam.m_wVideoWidth);
    // Only written frames count down; the files close when the count reaches 0.
    if (--m_dwSaveFramenum == 0) CloseRecord();
}

}  // namespace zav
