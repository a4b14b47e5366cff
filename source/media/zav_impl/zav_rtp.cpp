// Legacy RTP session, its send adaptor, send queue and retransmission loop buffer.
#include "source/media/zav_impl/zav_rtp.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "source/common/vorl_byteorder.h"
#include "source/common/vorl_core_services.h"
#include "source/common/vorl_pkt.h"
#include "source/media/vorl_media.h"
#include "source/media/zav_impl/zav_codes.h"
#include "source/media/zav_impl/zav_common.h"
#include "source/media/zav_impl/zav_platform.h"
#include "source/media/zav_impl/zav_rtcp.h"
#include "source/media/zav_impl/zav_sendmgr.h"
#include "source/os/vorl_clock.h"

namespace zav {

namespace {

// Reverses the byte order of a 32-bit word unconditionally. Swap32 and Swap16 are applied in place
// to RSQ request fields and to received RTP header words.
inline u32 Swap32(u32 v) { return __builtin_bswap32(v); }
inline u16 Swap16(u16 v) { return __builtin_bswap16(v); }

}  // namespace

// Does no work and always returns 0.
u16 zav_vorlane_init(void) { return 0; }

// ---- CZavSocket ----

// Inlined into SendTo and Write: a call each per packet showed in the send path.
__attribute__((always_inline)) inline vorl_pkt_t* CZavSocket::Alloc(s32 nSize) {
    // Returns null when the socket has no transport or the size is not positive. Otherwise the
    // packet's media view spans all nSize bytes from offset 0 and is stamped with the current time
    // in microseconds. The pool entry is picked by the media's log level, read with acquire order.
    // The caller fills pkt->data and then passes the packet to Submit.
    vorl_media_t* media = trans;
    if (!media || nSize <= 0) return nullptr;
    // The stage belongs to its instance while the adapter keeps it bound here.
    const vorl_core_services_t* core = vorl_core_services();
    vorl_entry_t* entry = core ? core->entry_of_level(__atomic_load_n(&media->log_level, __ATOMIC_ACQUIRE)) : nullptr;
    vorl_pkt_t* pkt = entry ? core->alloc_entry_pkt(entry, nSize) : nullptr;
    if (!pkt) return nullptr;
    pkt->media.d = pkt->data;
    pkt->media.len = nSize;
    pkt->media.intv = 0;
    pkt->media.ts = vorl_current_ts_us();
    pkt->data_offset = 0;
    return pkt;
}

// The packet gets a reference count of 1 and is handed to the media chain's send_to. vorl_pkt_put
// then releases that reference, so the caller must not touch pkt after Submit returns. Only a
// send_to result of 0 maps to ZAV_OK. A missing media or send_to still releases the packet and
// yields ZAV_SEND_FAILED.
__attribute__((always_inline)) inline u16 CZavSocket::Submit(vorl_pkt_t* pkt, u32 flags) {
    vorl_media_t* media = trans;
    pkt->pkt_source = PKT_FROM_VORL_MEDIA;
    pkt->flags = flags;
    vorl_atomic_set(&pkt->ref, 1);
    s32 ret = -1;
    if (media && media->chain.send_to) ret = media->chain.send_to(media->chain.send_to_context, pkt, 0);
    vorl_pkt_put(pkt);
    return ret == 0 ? static_cast<u16>(ZAV_OK) : static_cast<u16>(ZAV_SEND_FAILED);
}

// Copies the caller's bytes into a fresh pooled packet, so pBuf stays the caller's and may be
// reused as soon as this returns.
u16 CZavSocket::SendTo(u8* pBuf, s32 nSize, u32 flags) {
    if (!trans || !pBuf || nSize <= 0) return ZAV_SEND_FAILED;
    vorl_pkt_t* pkt = Alloc(nSize);
    if (!pkt) return ZAV_SEND_FAILED;
    memcpy(pkt->data, pBuf, static_cast<size_t>(nSize));
    return Submit(pkt, flags);
}

// ---- CZavLoopBuf ----

u16 CZavLoopBuf::Create(s32 nUintBufLen, s32 nUnitBufNum) {
    // Any earlier storage is dropped first, so re-creating discards queued records. Each unit
    // holds a 4-byte length prefix plus nUintBufLen payload bytes. For example, Create(1500, 10)
    // gives 1504-byte units and 15040 bytes in all. A zero or negative unit count, a negative unit
    // length, or a total above the s32 range is rejected.
    FreeBuf();
    const s64 total = static_cast<s64>(nUnitBufNum) * (static_cast<s64>(nUintBufLen) + 4);
    if (total < 1 || nUintBufLen < 0 || total > 0x7FFFFFFF) return ERROR_LOOP_BUF_PARAM;
    m_pBuf = static_cast<u8*>(malloc(static_cast<size_t>(total)));
    if (!m_pBuf) return ERROR_LOOP_BUF_MEMORY;
    m_nBufLen = static_cast<s32>(total);
    // Stores the unit stride including the prefix. Every payload bound below is therefore
    // m_nUintBufLen - 4.
    m_nUintBufLen = nUintBufLen + 4;
    m_nReadPos = m_nWritePos = m_nSubLen = 0;
    return 0;
}

// Returns the payload area of the unit at the write position without advancing it. Calling Reserve
// twice yields the same unit, and nothing becomes readable until Commit. The queue counts as full
// once m_nSubLen reaches m_nBufLen.
u8* CZavLoopBuf::Reserve(s32 nBufSize) {
    if (!m_pBuf || nBufSize < 0 || nBufSize > m_nUintBufLen - 4 || m_nSubLen >= m_nBufLen) return nullptr;
    return m_pBuf + m_nWritePos + 4;
}

// Has no checks of its own, so it must follow a successful Reserve. The length prefix is stored in
// host byte order. Wrapping to 0 lands on a unit boundary because m_nBufLen is an exact multiple
// of the stride.
void CZavLoopBuf::Commit(s32 nBufSize) {
    memcpy(m_pBuf + m_nWritePos, &nBufSize, 4);
    m_nSubLen += m_nUintBufLen;
    m_nWritePos += m_nUintBufLen;
    if (m_nWritePos >= m_nBufLen) m_nWritePos = 0;
}

// Repeats the size bound so that an oversize record returns ERROR_LOOP_BUF_PARAM rather than
// ERROR_LOOP_BUF_FULL.
u16 CZavLoopBuf::Write(const u8* pBuf, s32 nBufSize) {
    if (!m_pBuf) return ERROR_LOOP_BUF_NOCREATE;
    if (!pBuf || nBufSize < 0 || nBufSize > m_nUintBufLen - 4) return ERROR_LOOP_BUF_PARAM;
    u8* unit = Reserve(nBufSize);
    if (!unit) return ERROR_LOOP_BUF_FULL;
    memcpy(unit, pBuf, static_cast<size_t>(nBufSize));
    Commit(nBufSize);
    return 0;
}

// Reports empty when less than one whole unit is queued. The record is not consumed: pBuf points
// inside the ring and stays valid until Pop, or until a later Write reuses the unit. A stored
// length outside 0..payload size is reported as ERROR_LOOP_BUF_SIZE.
u16 CZavLoopBuf::Peek(const u8*& pBuf, s32& nBufSize) const {
    if (!m_pBuf) return ERROR_LOOP_BUF_NOCREATE;
    if (m_nSubLen < m_nUintBufLen) return ERROR_LOOP_BUF_NOMEMBER;
    s32 len;
    memcpy(&len, m_pBuf + m_nReadPos, 4);
    if (len < 0 || len > m_nUintBufLen - 4) {
        // Printed regardless of m_dwPrintFlag, unlike the ZavPrintf diagnostics elsewhere.
        printf("[debug0623]readlen=%d, sublen=%d, readpos=%d writepos=%d\n", len, m_nSubLen, m_nReadPos, m_nWritePos);
        return ERROR_LOOP_BUF_SIZE;
    }
    pBuf = m_pBuf + m_nReadPos + 4;
    nBufSize = len;
    return 0;
}

// Does no empty check, so it must only follow a successful Peek.
void CZavLoopBuf::Pop() {
    m_nSubLen -= m_nUintBufLen;
    m_nReadPos += m_nUintBufLen;
    if (m_nReadPos >= m_nBufLen) m_nReadPos = 0;
}

// pBuf must hold up to m_nUintBufLen - 4 bytes. The record is copied out before Pop frees its
// unit.
u16 CZavLoopBuf::Read(u8* pBuf, s32& nBufSize) {
    if (!m_pBuf) return ERROR_LOOP_BUF_NOCREATE;
    if (!pBuf) return ERROR_LOOP_BUF_PARAM;
    const u8* record = nullptr;
    s32 len = 0;
    const u16 ret = Peek(record, len);
    if (ret != 0) return ret;
    memcpy(pBuf, record, static_cast<size_t>(len));
    nBufSize = len;
    Pop();
    return 0;
}

// Drops all queued records but keeps the allocation, so Reserve and Write work straight away.
void CZavLoopBuf::Clear() { m_nReadPos = m_nWritePos = m_nSubLen = 0; }

// Can be called repeatedly, since free of a null pointer does nothing. Afterwards every operation
// reports ERROR_LOOP_BUF_NOCREATE until Create.
u16 CZavLoopBuf::FreeBuf() {
    free(m_pBuf);
    m_pBuf = nullptr;
    m_nBufLen = m_nUintBufLen = m_nReadPos = m_nWritePos = m_nSubLen = 0;
    return 0;
}

// ---- CZavRtp: life ----

CZavRtp::CZavRtp() = default;

// FreeBuf leaves m_pSocket alone, so a transport bound by SetTransport survives Create and FreeBuf
// and is only deleted here.
CZavRtp::~CZavRtp() {
    FreeBuf();
    delete m_pSocket;
    m_pSocket = nullptr;
}

// The caller holds m_tSynLock. Zeroing m_dwSSRC and clearing m_pRtcp makes WriteParts return
// ERROR_SND_NOCREATE until Create and SetRtcp run again. Because Create calls FreeBuf, SetRtcp and
// SetCallBack must come after Create. Setting m_wSeqNum to 0xFFFF makes the first self-numbered
// packet carry sequence 0.
void CZavRtp::ReleaseLocked() {
    delete m_pAdditionMSocket;
    m_pAdditionMSocket = nullptr;
    delete m_pLoopBuf;
    m_pLoopBuf = nullptr;
    free(m_pPackBuf);
    m_pPackBuf = nullptr;
    m_tRemoteAddr = TRemoteAddr{};
    m_tLocalAddr = TAddr{};
    m_tAudioResendInfo = TAudioResendInfo{};
    m_pRtcp = nullptr;
    m_dwSSRC = 0;
    m_dwTotalPackNum = 0;
    m_pCallBack = nullptr;
    m_pContext = 0;
    m_pRawRtpTrans.store(nullptr, std::memory_order_release);
    m_dwRcvSize.store(0, std::memory_order_relaxed);
    m_wSeqNum = 0xFFFF;
    free(m_pRSPackBuf);
    m_pRSPackBuf = nullptr;
    free(m_pRLBBuf);
    m_pRLBBuf = nullptr;
    delete[] m_atRLBPackets;
    m_atRLBPackets = nullptr;
    m_bRepeatSend = FALSE;
    m_nRLBUnitNum = 0;
}

// m_qwTotalSndBytes is a plain field; it is only updated on the send paths.
void CZavRtp::ClearCounters() {
    m_dwRecvdRtpPackNum.store(0, std::memory_order_relaxed);
    m_qwTotalRcvBytes.store(0, std::memory_order_relaxed);
    m_qwTotalRcvBytesPrior.store(0, std::memory_order_relaxed);
    m_qwTotalSndBytes = 0;
}

// Leaves the send manager before taking the lock that SendTimerProc also takes. Counters are
// cleared after the lock is released.
u16 CZavRtp::FreeBuf() {
    if (m_bSendUseTimer) {
        RemoveFromSendMgr(this);
        m_bSendUseTimer = FALSE;
    }
    {
        ZavLockGuard lock(m_tSynLock);
        ReleaseLocked();
    }
    ClearCounters();
    return 0;
}

// Zero is refused because a zero m_dwSSRC marks the session as not created. bVidPayload is
// ignored. Only a value of exactly 1 for bAllocLPBuf creates the send queue. Every failure path
// calls FreeBuf so that no partial allocation remains.
u16 CZavRtp::Create(u32 dwSSRC, BOOL32 bAllocLPBuf, BOOL32 /*bVidPayload*/) {
    FreeBuf();
    if (dwSSRC == 0) return ERROR_SSRC_ZERO;
    m_dwSSRC = dwSSRC;
    m_wSeqNum = 0xFFFF;
    m_dwRcvSize.store(0, std::memory_order_relaxed);
    if (bAllocLPBuf == 1) {
        m_pLoopBuf = new (std::nothrow) CZavLoopBuf;
        if (!m_pLoopBuf) {
            FreeBuf();
            return ERROR_NET_RCV_MEMORY;
        }
        if (m_pLoopBuf->Create(kRtpBufSize, kLoopBufUnits) != 0) {
            FreeBuf();
            return ERROR_CREATE_LOOP_BUF;
        }
    }
    m_pPackBuf = static_cast<u8*>(malloc(kRtpBufSize));
    if (!m_pPackBuf) {
        FreeBuf();
        return ERROR_NET_RCV_MEMORY;
    }
    ClearCounters();
    return 0;
}

// Returns 0 even if the allocation fails. In that case m_pSocket is null, and the send paths skip
// sending while still counting and reporting to RTCP.
u16 CZavRtp::SetTransport(void* trans) {
    delete m_pSocket;
    m_pSocket = trans ? new (std::nothrow) CZavSocket(static_cast<vorl_media_t*>(trans)) : nullptr;
    return 0;
}

// The RTCP object is not owned: ReleaseLocked only forgets the pointer.
u16 CZavRtp::SetRtcp(CZavRtcp* pRtcp) {
    m_pRtcp = pRtcp;
    return 0;
}

// pContext is passed back unchanged with every received packet.
u16 CZavRtp::SetCallBack(PRCVPROC pCallBackHandle, uintptr_t pContext) {
    m_pCallBack = pCallBackHandle;
    m_pContext = pContext;
    return 0;
}

// The release store pairs with the acquire load in Receive, so the receiving thread sees a fully
// set handle.
void CZavRtp::SetRawTransHandle(RAwRTPTRANSPROC pRawTrans) { m_pRawRtpTrans.store(pRawTrans, std::memory_order_release); }

// A resend count of 0 turns off RepeatAudio.
u16 CZavRtp::SetAudioResend(s32 nResendTimes, s32 nResendSpan) {
    if (nResendTimes < 0 || nResendSpan < 0) return ERROR_SND_PARAM;
    m_tAudioResendInfo.m_nResendTimes = nResendTimes;
    m_tAudioResendInfo.m_nResendSpan = nResendSpan;
    return 0;
}

// Before anything has been sent, kDefaultAvgPackSize is returned instead of dividing by zero. For
// example, 3000 bytes over 3 packets gives 1000.
u32 CZavRtp::GetAvgPackSize() {
    return m_dwTotalPackNum ? static_cast<u32>(m_qwTotalSndBytes / m_dwTotalPackNum) : kDefaultAvgPackSize;
}

// Records the current running total as the prior mark and returns that total cut to 32 bits.
u32 CZavRtp::GetRecvdBytesInterval() {
    const u64 total = m_qwTotalRcvBytes.load(std::memory_order_relaxed);
    m_qwTotalRcvBytesPrior.store(total, std::memory_order_relaxed);
    return static_cast<u32>(total);
}

// Reads the fields without taking m_tSynLock.
u16 CZavRtp::GetAdvancedSndInfo(TAdvancedSndInfo& tInfo) {
    tInfo.m_nResendTimes = m_tAudioResendInfo.m_nResendTimes;
    tInfo.m_nResendSpan = m_tAudioResendInfo.m_nResendSpan;
    tInfo.m_bSmoothSnd = m_bSendUseTimer;
    tInfo.m_nRLBUnitNum = static_cast<u32>(m_nRLBUnitNum);
    tInfo.m_dwSSRC = m_dwSSRC;
    return 0;
}

// Slot buffers are kept and only their metadata is zeroed. A zeroed slot has SN 0 and size 0, so a
// lookup of SN 0 matches it and then fails the size check. The send queue is emptied as well.
void CZavRtp::CleanLastPacket() {
    ZavLockGuard lock(m_tSynLock);
    for (s32 i = 0; m_atRLBPackets && i < m_nRLBUnitNum; ++i) {
        m_atRLBPackets[i].m_dwTS = 0;
        m_atRLBPackets[i].m_wSN = 0;
        m_atRLBPackets[i].n_nDataSize = 0;
    }
    m_wRLBLastSN = 0;
    if (m_pLoopBuf) m_pLoopBuf->Clear();
}

// The flag only reaches FEC objects that already exist; one created later keeps its own setting.
void CZavRtp::SetPrintFlag(u32 dwFlag) {
    m_dwPrintFlag = dwFlag;
    if (m_pCRsSndFec.IsCreated()) m_pCRsSndFec.SetPrintFlag(dwFlag);
    if (m_pCRsRcvFec.IsCreated()) m_pCRsRcvFec.SetPrintFlag(dwFlag);
}

u16 CZavRtp::SetRemoteAddr(TRemoteAddr& tRemoteAddr) {
    m_tRemoteAddr = tRemoteAddr;
    return 0;
}

u16 CZavRtp::GetRemoteAddr(TRemoteAddr& tRemoteAddr) {
    tRemoteAddr = m_tRemoteAddr;
    return 0;
}

// Forgetting the local address also restarts the receive statistics.
u16 CZavRtp::RemoveLocalAddr() {
    m_tLocalAddr = TAddr{};
    m_qwTotalRcvBytes.store(0, std::memory_order_relaxed);
    m_qwTotalRcvBytesPrior.store(0, std::memory_order_relaxed);
    m_dwRecvdRtpPackNum.store(0, std::memory_order_relaxed);
    return 0;
}

// Multicast options are not supported here; every call returns ERROR_SET_MCASTOPT.
u16 CZavRtp::SetMCastOpt(u32, u32, BOOL32) { return ERROR_SET_MCASTOPT; }

s32 CZavRtp::GetQueuedPackNum() const { return m_pLoopBuf ? m_pLoopBuf->GetUsedUnits() : 0; }

// ---- sending ----

u16 CZavRtp::CheckPackAvailabe(const TRtpPack* ptRtpPack, s32* pnHeadLen) {
    // Without an extension the header is kRtpFixedHeadLen bytes. With one it is 16 bytes plus 4
    // per extension word, covering the three fixed words and the extension header word; for
    // example, m_nExSize 3 gives 28. *pnHeadLen is written before the size test, so callers
    // receive it even when the size test fails.
    if (!ptRtpPack) return ERROR_LOOP_BUF_SIZE;
    s32 headLen = kRtpFixedHeadLen;
    if (ptRtpPack->m_byExtence == 1) {
        if (ptRtpPack->m_nExSize < 0 || ptRtpPack->m_nExSize > kMaxExtWords) return ERROR_LOOP_BUF_SIZE;
        headLen = 16 + 4 * ptRtpPack->m_nExSize;
    }
    if (pnHeadLen) *pnHeadLen = headLen;
    if (ptRtpPack->m_nRealSize < 0 || headLen + ptRtpPack->m_nRealSize > kMaxRtpPackSize) {
        if (m_dwPrintFlag & kPrintSend) ZavPrintf("HeadLen=%d, RealSize=%d\n", headLen, ptRtpPack->m_nRealSize);
        return ERROR_LOOP_BUF_SIZE;
    }
    return 0;
}

void CZavRtp::StoreRLB(u16 wSN, u32 dwTS, const u8* pPacket, s32 nSize) {
    // The upper bound is kRtpBufSize because that is the size of each slot carved out in
    // CreateRLB.
    if (!pPacket || nSize < kRtpFixedHeadLen || nSize > kRtpBufSize) {
        ZavPrintf("Save packet to RLB failed. nPacketSize=%d, PacketBuf=0x%x\n", nSize,
                  static_cast<u32>(reinterpret_cast<uintptr_t>(pPacket)));
        return;
    }
    TLRSPacketInfo& slot = Slot(wSN);
    // WriteParts may already have built the packet inside this very slot, in which case no copy is
    // needed.
    if (slot.m_pbyBuff != pPacket) ZavCopy(slot.m_pbyBuff, pPacket, static_cast<size_t>(nSize));
    slot.m_dwTS = dwTS;
    slot.m_wSN = wSN;
    slot.n_nDataSize = nSize;
    // m_wRLBLastSN is where FindRLBByTS begins its backward scan.
    m_wRLBLastSN = wSN;
}

u16 CZavRtp::Write(TRtpPack& tRtpPack, BOOL32 bSend, BOOL32 bTrans) {
    // Without a prefix, this is the plain entry point for both self-numbered and forwarded
    // packets.
    return WriteParts(tRtpPack, nullptr, 0, bSend, bTrans);
}

u16 CZavRtp::WritePrefixed(TRtpPack& tRtpPack, const u8* pPrefix, s32 nPrefixLen, BOOL32 bSend) {
    // A prefixed packet always gets the session's own sequence number and SSRC, never the
    // caller's.
    if (nPrefixLen < 0 || (nPrefixLen > 0 && !pPrefix)) return ERROR_LOOP_BUF_PARAM;
    return WriteParts(tRtpPack, pPrefix, nPrefixLen, bSend, FALSE);
}

u16 CZavRtp::WriteParts(TRtpPack& tRtpPack, const u8* pPrefix, s32 nPrefixLen, BOOL32 bSend, BOOL32 bTrans) {
    // The whole build, store, FEC and send or queue sequence runs under m_tSynLock. It needs
    // Create and SetRtcp to have run and the session buffer to exist.
    ZavLockGuard lock(m_tSynLock);
    if (m_dwSSRC == 0 || !m_pRtcp || !m_pPackBuf) return ERROR_SND_NOCREATE;
    s32 headLen = 0;
    const u16 check = CheckPackAvailabe(&tRtpPack, &headLen);
    if (check != 0) return check;
    // Repeats the size check with the prefix counted, since CheckPackAvailabe sees only header and
    // payload.
    if (headLen + nPrefixLen + tRtpPack.m_nRealSize > kMaxRtpPackSize) {
        if (m_dwPrintFlag & kPrintSend) ZavPrintf("HeadLen=%d, RealSize=%d\n", headLen, nPrefixLen + tRtpPack.m_nRealSize);
        return ERROR_LOOP_BUF_SIZE;
    }
    if (!tRtpPack.m_pRealData && tRtpPack.m_nRealSize > 0) return ERROR_LOOP_BUF_PARAM;

    u16 seq;
    u32 ssrc;
    // A forwarded packet keeps the caller's sequence number and SSRC and does not advance
    // m_wSeqNum. Otherwise the pre-increment wraps from 0xFFFF to 0.
    if (bTrans) {
        seq = tRtpPack.m_wSequence;
        ssrc = tRtpPack.m_dwSSRC;
    } else {
        seq = ++m_wSeqNum;
        ssrc = m_dwSSRC;
    }
    const bool hasExt = tRtpPack.m_byExtence == 1;
    // Top two bits carry version 2, then the padding, extension and marker bits and a 7-bit
    // payload type; the CSRC count is always 0. For example, payload 96 with mark 1 and sequence 5
    // gives 0x80E00005.
    m_dwRtpHeader[0] = (2u << 30) | (tRtpPack.m_byPadNum ? 1u << 29 : 0) | ((tRtpPack.m_byExtence & 1u) << 28) |
                       ((tRtpPack.m_byMark & 1u) << 23) | ((tRtpPack.m_byPayload & 0x7Fu) << 16) | seq;
    m_dwRtpHeader[1] = tRtpPack.m_dwTimeStamp;
    m_dwRtpHeader[2] = ssrc;

    const s32 packLen = headLen + nPrefixLen + tRtpPack.m_nRealSize;
    // Only self-numbered packets are stored for retransmission; forwarded ones never are.
    const bool keep = !bTrans && RlbEnabled();
    // A kept packet is built in its RLB slot and handed on from there (the pool packet is
    // taken after the slot is written, so the slot's lines arrive meanwhile); a packet in
    // the caller's room is copied from there. Otherwise, without the RLB, it is assembled
    // straight in the pooled packet or the queue unit it goes to, not in the session's
    // buffer first.
    const bool inPlace = nPrefixLen == 0 && tRtpPack.m_nPreBufSize >= headLen && tRtpPack.m_pRealData;
    // In the direct path the packet is built in a pool packet; if Alloc fails, out stays null and
    // m_pPackBuf is used instead.
    const bool direct = !keep && !inPlace && bSend && m_pSocket && m_pSocket->trans;
    vorl_pkt_t* pkt = nullptr;
    u8* out = nullptr;
    if (direct) {
        pkt = m_pSocket->Alloc(packLen);
        if (pkt) out = pkt->data;
    } else if (!keep && !inPlace && !bSend && m_pLoopBuf) {
        out = m_pLoopBuf->Reserve(packLen);
    }

    u8* packet;
    if (inPlace) {
        packet = tRtpPack.m_pRealData - headLen;  // caller reserved room in front
    } else {
        packet = keep ? Slot(seq).m_pbyBuff : out ? out : m_pPackBuf;
        // The prefix and payload are copied after the header area first. The header is written
        // afterwards, because its length is already known.
        if (nPrefixLen > 0) ZavCopy(packet + headLen, pPrefix, static_cast<size_t>(nPrefixLen));
        if (tRtpPack.m_nRealSize > 0)
            ZavCopy(packet + headLen + nPrefixLen, tRtpPack.m_pRealData, static_cast<size_t>(tRtpPack.m_nRealSize));
    }
    // The header words are stored in network byte order.
    for (int i = 0; i < 3; ++i) vorl_put_be32(packet + 4 * i, m_dwRtpHeader[i]);
    if (hasExt) {
        // The upper 16 bits, the extension profile, are 0 and the lower 16 bits give the extension
        // length in words. A missing m_pExData is zero-filled, so no stale bytes go out.
        vorl_put_be32(packet + 12, static_cast<u32>(tRtpPack.m_nExSize) & 0xFFFF);
        if (tRtpPack.m_nExSize > 0 && tRtpPack.m_pExData)
            memcpy(packet + 16, tRtpPack.m_pExData, static_cast<size_t>(4 * tRtpPack.m_nExSize));
        else if (tRtpPack.m_nExSize > 0)
            memset(packet + 16, 0, static_cast<size_t>(4 * tRtpPack.m_nExSize));
    }

    // Stored before FEC and sending, so RepeatAudio and RSQ handling can already find this packet.
    if (keep) StoreRLB(seq, tRtpPack.m_dwTimeStamp, packet, packLen);

    // When the encoder returns 1, a P and a Q packet of fecLen bytes each follow the packet,
    // whether it is sent or queued.
    const bool pairReady = m_pCRsSndFec.IsCreated() && m_pCRsSndFec.RsFecRtpPacket(packet, static_cast<u16>(packLen)) == 1;
    const s32 fecLen = pairReady ? m_pCRsSndFec.RsGetFecLen() : 0;
    // Only the result for the main packet is returned. The results of the FEC and repeat sends are
    // ignored.
    if (bSend) {
        u16 ret;
        if (direct) {
            // DirectSend of the packet already built in the pooled packet.
            m_qwTotalSndBytes += static_cast<u64>(packLen);
            m_dwTotalPackNum++;
            if (pkt) m_pSocket->Submit(pkt, PKT_MIDDLE_PRI_DATA);
            ret = m_pRtcp->UpdateSend(packLen, tRtpPack.m_dwTimeStamp);
        } else {
            ret = DirectSend(packet, packLen, tRtpPack.m_dwTimeStamp);
        }
        if (pairReady) {
            DirectSend(const_cast<u8*>(m_pCRsSndFec.RsGetP()), fecLen, tRtpPack.m_dwTimeStamp);
            DirectSend(const_cast<u8*>(m_pCRsSndFec.RsGetQ()), fecLen, tRtpPack.m_dwTimeStamp);
        }
        // Runs on every sent packet, including forwarded ones, and works from m_wSeqNum.
        RepeatAudio(tRtpPack.m_dwTimeStamp);
        return ret;
    }
    // A unit reserved earlier only needs committing. Anything built elsewhere is copied into the
    // queue.
    if (out)
        m_pLoopBuf->Commit(packLen);
    else if (!m_pLoopBuf || m_pLoopBuf->Write(packet, packLen) != 0)
        return ERROR_LOOPBUF_WRITE;
    if (pairReady) {
        m_pLoopBuf->Write(m_pCRsSndFec.RsGetP(), fecLen);
        m_pLoopBuf->Write(m_pCRsSndFec.RsGetQ(), fecLen);
    }
    return 0;
}

void CZavRtp::RepeatAudio(u32 dwTimeStamp) {
    // Called from WriteParts with m_tSynLock held.
    if (m_tAudioResendInfo.m_nResendTimes <= 0 || !RlbEnabled()) return;
    for (s32 k = 1; k <= m_tAudioResendInfo.m_nResendTimes; ++k) {
        // Resend k goes back k × span sequence numbers. For example, with m_wSeqNum 100, 2 times
        // and span 3, it resends 97 and 94. A span of 0 resends the newest packet once per count.
        const u16 sn = static_cast<u16>(m_wSeqNum - k * m_tAudioResendInfo.m_nResendSpan);
        const TLRSPacketInfo& slot = Slot(sn);
        // The slot was overwritten or never filled, so that repeat is skipped rather than failing.
        if (slot.m_wSN != sn) {
            if (m_dwPrintFlag & kPrintSend)
                ZavPrintf("[ReadRLBBySN:FAIL] Acquire wSeqNum=%d, Real nSequence=%d\n", sn, slot.m_wSN);
            continue;
        }
        if (slot.n_nDataSize < 1 || slot.n_nDataSize > kMaxRtpPackSize) {
            if (m_dwPrintFlag & kPrintSend)
                ZavPrintf("[ReadRLBBySN:FAIL] packinfo failed, datasize=%d\n", slot.n_nDataSize);
            continue;
        }
        // Handed over from the slot: the lock is held, so the slot cannot change meanwhile.
        DirectSend(slot.m_pbyBuff, slot.n_nDataSize, dwTimeStamp);
    }
}

u16 CZavRtp::DirectSend(u8* pPackBuf, s32 nPackLen, u32 dwTimeStamp) {
    // Bytes and packets are counted even when there is no socket or the send fails. The send
    // result is discarded; what is returned comes from RTCP, or is 0 without RTCP.
    m_qwTotalSndBytes += static_cast<u64>(nPackLen > 0 ? nPackLen : 0);
    m_dwTotalPackNum++;
    if (m_pSocket && m_pSocket->trans && pPackBuf && nPackLen) m_pSocket->SendTo(pPackBuf, nPackLen, PKT_MIDDLE_PRI_DATA);
    return m_pRtcp ? m_pRtcp->UpdateSend(nPackLen, dwTimeStamp) : 0;
}

u16 CZavRtp::HandOver(u8* pBuf, s32 nSize, u32 flags) {
    // Unlike DirectSend, this does no accounting or RTCP update and returns the send result
    // itself.
    return m_pSocket ? m_pSocket->SendTo(pBuf, nSize, flags) : static_cast<u16>(ZAV_SEND_FAILED);
}

u16 CZavRtp::SaveIntoLPBuf(u8* pPacketBuf, s32 nPacketSize, BOOL32 /*bTrans*/) {
    // Stores a finished packet as is; bTrans is ignored.
    if (!m_pLoopBuf || m_pLoopBuf->Write(pPacketBuf, nPacketSize) != 0) return ERROR_LOOPBUF_WRITE;
    return 0;
}

// A negative nMaxRecords sends by bytes until the total reaches nTotalPackSize or the queue
// empties; otherwise up to nMaxRecords packets are sent. For example, three 1000-byte records with
// a 1500-byte budget send two, so the budget can be exceeded by up to one packet. m_pLoopBuf and
// m_pRtcp must exist.
u16 CZavRtp::FlushQueue(s32 nTotalPackSize, s32 nMaxRecords, s32* pnSendSize, const char* szErrFormat) {
    u16 ret = 0;
    s64 total = 0;
    for (s32 n = 0; nMaxRecords < 0 || n < nMaxRecords; ++n) {
        s32 len = 0;
        const u8* record = nullptr;
        if (m_pLoopBuf->Peek(record, len) != 0) {
            if (nMaxRecords >= 0) return 0;  // by count: an empty queue ends with 0
            break;
        }
        // Handed over from its queue unit, which stays taken until it is sent: no copy
        // through the assembly buffer.
        m_qwTotalSndBytes += static_cast<u64>(len);
        m_dwTotalPackNum++;
        const u16 handed = HandOver(const_cast<u8*>(record), len, PKT_MIDDLE_PRI_DATA);
        // Reads the RTP timestamp from the second header word, which WriteParts stored big-endian.
        const u32 ts = len >= 8 ? vorl_get_be32(record + 4) : 0;
        // The record is popped whether or not the hand-over succeeded, so a failed packet is
        // dropped and not retried.
        m_pLoopBuf->Pop();
        if (handed == 0) {
            ret = m_pRtcp->UpdateSend(len, ts);
            // A non-zero RTCP result stops the flush with the rest of the queue left in place.
            if (ret != 0) return ret;
        } else {
            if (m_dwPrintFlag & kPrintSend) ZavPrintf(szErrFormat, 65535);
            ret = ZAV_SEND_FAILED;
        }
        total += len;
        if (nMaxRecords < 0 && total >= nTotalPackSize) break;
    }
    if (pnSendSize) *pnSendSize = static_cast<s32>(total);
    return ret;
}

u16 CZavRtp::SendSize(s32 nTotalPackSize, s32* pnSendSize) {
    if (!m_pLoopBuf || !m_pSocket || !m_pRtcp || !m_pPackBuf) return ERROR_SND_NOCREATE;
    // The budget is in bytes. A record larger than what is left still goes out whole.
    return FlushQueue(nTotalPackSize, -1, pnSendSize, "[CZavRtp::Send] Write And Then Send Rtp Error, ErrCode=%d   \n");
}

u16 CZavRtp::SendByPackNum(s32 nPackNum) {
    if (!m_pLoopBuf || !m_pSocket || !m_pRtcp || !m_pPackBuf) return ERROR_SND_NOCREATE;
    if (nPackNum < 1) return 0;
    // Sends at most nPackNum records and reports no size.
    return FlushQueue(0, nPackNum, nullptr, "[CZavRtp::Send] Write And Then Send Rtp Error, ErrCode=%d\t \n");
}

u16 CZavRtp::SendBySize(s32 /*nTotalPackSize*/) {
    // The argument is ignored: without pacing, the whole queue is flushed at once.
    if (m_bSendUseTimer) return 0;  // the pacing step sends
    return SendSize(0x7FFFFFFF, nullptr);
}

u16 CZavRtp::SetSendUseTimer(s32 nSendUseTimer, s32 nSendRate) {
    if (nSendUseTimer) {
        // A failed registration leaves the session unpaced and still returns 0.
        if (AddToSendMgr(this) != 0) return 0;  // no manager, or its places are taken
        ZavLockGuard lock(m_tSynLock);
        m_bSendUseTimer = TRUE;
        m_nCurSendCap = 0;
        // The per-step quota is the rate divided by 400; for example, 800000 gives 2000.
        m_nSendSizePerSend = nSendRate / 400;
        return 0;
    }
    RemoveFromSendMgr(this);
    ZavLockGuard lock(m_tSynLock);
    m_bSendUseTimer = FALSE;
    return 0;
}

// Runs under m_tSynLock. The unsigned subtraction keeps elapsed correct across a tick counter
// wrap.
void CZavRtp::SendTimerProc(u32 dwCurrentTick) {
    ZavLockGuard lock(m_tSynLock);
    if (!m_bSendUseTimer) return;
    const u32 elapsed = dwCurrentTick - m_dwLastSendTick;
    // Steps closer together than 20 ticks are skipped.
    if (elapsed < 20) return;
    // After a gap longer than 1000 ticks, the credit is reset and nothing is sent; the next step
    // starts afresh.
    if (elapsed > 1000) {
        m_dwLastSendTick = dwCurrentTick;
        m_nCurSendCap = 0;
        return;
    }
    // Credit grows in proportion to elapsed time, up to 50 quotas, and each step sends at most 4
    // quotas. With a quota of 2000 and 20 ticks from zero credit, growth is 20 × 100000 / 1000 =
    // 2000, so 2000 bytes are sent.
    const s32 maxCap = m_nSendSizePerSend * 50;
    const s64 grown = static_cast<s64>(m_nCurSendCap) + static_cast<u32>(elapsed * static_cast<u32>(maxCap) / 1000);
    m_nCurSendCap = static_cast<s32>(grown < maxCap ? grown : maxCap);
    s32 amount = m_nCurSendCap < 4 * m_nSendSizePerSend ? m_nCurSendCap : 4 * m_nSendSizePerSend;
    // Zero credit, for example from a zero rate, still allows a 100000-byte budget.
    if (amount == 0) amount = 100000;
    s32 sent = 0;
    SendSize(amount, &sent);
    m_nCurSendCap -= sent;
    // Overshoot beyond the credit is not carried as debt. For example, sending 2500 against 2000
    // clamps the credit to 0.
    if (sent == 0 || m_nCurSendCap < 0) m_nCurSendCap = 0;
    m_dwLastSendTick = dwCurrentTick;
}

// ---- retransmission loop buffer ----

u16 CZavRtp::CreateRLB(s32 nUnitBufNum) {
    // Called with m_tSynLock held. Growing frees the old storage first, so every stored packet is
    // lost.
    if (m_nRLBUnitNum >= nUnitBufNum) return 0;  // never shrinks
    free(m_pRLBBuf);
    m_pRLBBuf = nullptr;
    delete[] m_atRLBPackets;
    m_atRLBPackets = nullptr;
    m_nRLBUnitNum = 0;
    // Rounds the request up to a power of two from 32 to 1024 and uses 2048 above that. For
    // example, 20 gives 32, 100 gives 128 and 3000 gives 2048.
    s32 count = 2048;
    for (s32 size = 32; size <= 1024; size *= 2) {
        if (nUnitBufNum <= size) {
            count = size;
            break;
        }
    }
    m_pRLBBuf = static_cast<u8*>(malloc(static_cast<size_t>(count) * kRtpBufSize));
    m_atRLBPackets = new (std::nothrow) TLRSPacketInfo[count];
    if (!m_pRLBBuf || !m_atRLBPackets) {
        free(m_pRLBBuf);
        m_pRLBBuf = nullptr;
        delete[] m_atRLBPackets;
        m_atRLBPackets = nullptr;
        return ERROR_NET_RCV_MEMORY;
    }
    // Every slot points at its own kRtpBufSize bytes in one contiguous block and starts empty.
    for (s32 i = 0; i < count; ++i)
        m_atRLBPackets[i] = TLRSPacketInfo{0, 0, m_pRLBBuf + static_cast<size_t>(i) * kRtpBufSize, 0};
    m_nRLBUnitNum = count;
    m_wRLBLastSN = 0;
    return 0;
}

u16 CZavRtp::ResetRSFlag(u16 wRLBUnitNum, BOOL32 bRepeatSnd) {
    ZavLockGuard lock(m_tSynLock);
    m_bRepeatSend = bRepeatSnd;
    // Disabling only clears the flag; buffers stay allocated for a later enable.
    if (!bRepeatSnd) return 0;  // storage kept for a later enable
    if (CreateRLB(wRLBUnitNum) != 0) {
        m_nRLBUnitNum = 0;
        return ERROR_NET_RCV_MEMORY;
    }
    // m_pRSPackBuf is the scratch buffer that DealRSQBackQuest reads stored packets into before
    // sending them.
    if (!m_pRSPackBuf) m_pRSPackBuf = static_cast<u8*>(malloc(kRtpBufSize));
    if (!m_pRSPackBuf) {
        m_nRLBUnitNum = 0;
        return ERROR_NET_RCV_MEMORY;
    }
    return 0;
}

u16 CZavRtp::WriteRLB(u16 wSequence, u32 dwTimestamp, u8* pPacketBuf, s32 nPacketSize) {
    // Unlike the send path, this does not take m_tSynLock.
    if (!RlbEnabled()) return ERROR_LOOP_BUF_NOCREATE;
    if (!pPacketBuf || nPacketSize < kRtpFixedHeadLen || nPacketSize > kRtpBufSize) {
        ZavPrintf("Save packet to RLB failed. nPacketSize=%d, PacketBuf=0x%x\n", nPacketSize,
                  static_cast<u32>(reinterpret_cast<uintptr_t>(pPacketBuf)));
        return ERROR_LOOP_BUF_PARAM;
    }
    StoreRLB(wSequence, dwTimestamp, pPacketBuf, nPacketSize);
    return 0;
}

// nBufSize is zeroed first, so every failure reports 0 bytes. pBuf must hold up to kMaxRtpPackSize
// bytes.
u16 CZavRtp::ReadRLBBySN(u8* pBuf, s32& nBufSize, u32 dwTimeStamp, u16 wSeqNum) {
    nBufSize = 0;
    if (!pBuf) return ERROR_LOOP_BUF_PARAM;
    if (!RlbEnabled()) return ERROR_LOOP_BUF_NOCREATE;
    const TLRSPacketInfo& slot = Slot(wSeqNum);
    const bool print = m_dwPrintFlag & kPrintSend;
    if (slot.m_wSN != wSeqNum) {
        if (print) ZavPrintf("[ReadRLBBySN:FAIL] Acquire wSeqNum=%d, Real nSequence=%d\n", wSeqNum, slot.m_wSN);
        return ERROR_LOOP_BUF_NOMEMBER;
    }
    // A timestamp of 0 skips the timestamp match, so only the sequence number must agree.
    if (dwTimeStamp != 0 && slot.m_dwTS != dwTimeStamp) {
        if (print)
            ZavPrintf("[ReadRLBBySN:FAIL] Acquire dwTimeStamp=%u, Real dwTimeStamp=%u\n", dwTimeStamp, slot.m_dwTS);
        return ERROR_LOOP_BUF_NOMEMBER;
    }
    if (slot.n_nDataSize < 1 || slot.n_nDataSize > kMaxRtpPackSize) {
        if (print) ZavPrintf("[ReadRLBBySN:FAIL] packinfo failed, datasize=%d\n", slot.n_nDataSize);
        return ERROR_LOOP_BUF_NOMEMBER;
    }
    memcpy(pBuf, slot.m_pbyBuff, static_cast<size_t>(slot.n_nDataSize));
    nBufSize = slot.n_nDataSize;
    return 0;
}

s32 CZavRtp::FindRLBByTS(u32 dwTimeStamp) {
    if (!RlbEnabled()) return -1;
    // Scans backward from the slot index of the newest stored packet, visiting each slot once. For
    // example, with 32 slots and last SN 70 the order is 6, 5, …, 0, 31, …, 7. The sequence number
    // is returned, or -1.
    s32 index = m_wRLBLastSN % m_nRLBUnitNum;
    for (s32 n = 0; n < m_nRLBUnitNum; ++n) {
        if (m_atRLBPackets[index].m_dwTS == dwTimeStamp) return m_atRLBPackets[index].m_wSN;
        index = index == 0 ? m_nRLBUnitNum - 1 : index - 1;
    }
    if (m_dwPrintFlag & kPrintSend) ZavPrintf("[FindRLBByTS:FAIL] Acquire dwTimeStamp=%u\n", dwTimeStamp);
    return -1;
}

// The request's fields are byte-swapped in place, so the caller's structure is changed; handling
// the same structure twice would swap the fields back. Unknown request types return 0.
u16 CZavRtp::DealRSQBackQuest(TRtcpSDESRSQ* ptRSQ) {
    if (!ptRSQ) return 0;
    ZavLockGuard lock(m_tSynLock);
    if (!RlbEnabled() || !m_pSocket || !m_pRSPackBuf) return ERROR_LOOP_BUF_NOCREATE;
    u16 result = 0;
    const bool print = m_dwPrintFlag & kPrintSend;
    if (ptRSQ->m_byRSQType == 0) {
        ptRSQ->m_dwTimeStamp = Swap32(ptRSQ->m_dwTimeStamp);
        ptRSQ->m_wStartSeqNum = Swap16(ptRSQ->m_wStartSeqNum);
        u32 mask[3];
        memcpy(mask, ptRSQ->m_byMaskBit, sizeof(mask));
        // The 96 mask bits, three words after swapping, select offsets from the start sequence.
        // For example, start 1000 with a first word of 0x5 requests 1000 and 1002.
        for (u32& word : mask) word = Swap32(word);
        memcpy(ptRSQ->m_byMaskBit, mask, sizeof(mask));
        const s32 count = ptRSQ->m_byPackNum >= 1 && ptRSQ->m_byPackNum <= 95 ? ptRSQ->m_byPackNum : kMaxRsqResend;
        for (s32 i = 0; i < count; ++i) {
            if (!(mask[i / 32] & (1u << (i % 32)))) continue;
            const u16 sn = static_cast<u16>(ptRSQ->m_wStartSeqNum + i);
            s32 len = 0;
            // The first requested packet missing from the RLB ends the whole request.
            if (ReadRLBBySN(m_pRSPackBuf, len, ptRSQ->m_dwTimeStamp, sn) != 0) break;
            // Byte 1 masked with 0x7F is the payload type of the stored packet.
            if (print) ZavPrintf("[ReadRLBBySN:%d] Acquire wSeqNum=%d OK\n", m_pRSPackBuf[1] & 0x7F, sn);
            if (HandOver(m_pRSPackBuf, len, PKT_MIDDLE_PRI_DATA) != 0)
                result = ZAV_SEND_FAILED;
            else if (m_pCRsSndFec.IsCreated())
                m_pCRsSndFec.RsAddRepeatBytes(static_cast<u32>(len) + kRcvOverhead);
        }
        return result;
    }
    // Resends the newest packet with the requested timestamp and then walks to earlier sequence
    // numbers. The walk stops when the timestamp changes, after kMaxRsqResend successful sends, or
    // after all slots have been visited.
    if (ptRSQ->m_byRSQType == 1) {
        ptRSQ->m_dwTimeStamp = Swap32(ptRSQ->m_dwTimeStamp);
        const s32 found = FindRLBByTS(ptRSQ->m_dwTimeStamp);
        if (found < 0) return 0;
        u16 sn = static_cast<u16>(found);
        // Every slot is visited at most once, so a failing hand-over cannot loop.
        for (s32 sent = 0, visited = 0; sent < kMaxRsqResend && visited < m_nRLBUnitNum; ++visited) {
            s32 len = 0;
            if (ReadRLBBySN(m_pRSPackBuf, len, ptRSQ->m_dwTimeStamp, sn) != 0) break;
            if (print) ZavPrintf("[ReadRLBBySN:%d] Acquire wSeqNum=%d OK\n", m_pRSPackBuf[1] & 0x7F, sn);
            if (HandOver(m_pRSPackBuf, len, PKT_MIDDLE_PRI_DATA) == 0) {
                sent++;
                if (m_pCRsSndFec.IsCreated()) m_pCRsSndFec.RsAddRepeatBytes(static_cast<u32>(len) + kRcvOverhead);
            }
            else
                result = ZAV_SEND_FAILED;
            sn--;
            if (Slot(sn).m_dwTS != ptRSQ->m_dwTimeStamp) break;
        }
        return result;
    }
    return 0;
}

// ---- receiving ----

void CZavRtp::DealData(u8* pBuf, s32 nSize, const TAddr& tAddr, BOOL32 bFec) {
    // Used for packets coming from the FEC side; they are marked bFec and not rebuilt.
    Receive(pBuf, nSize, tAddr, bFec, FALSE);
}

void CZavRtp::RtpCallBackProc(u8* pBuf, s32 nSize, uintptr_t pContext, const TAddr& tRemoteAddr) {
    // The context is the CZavRtp itself. A zero IP with port 0 marks a rebuilt packet.
    auto* rtp = reinterpret_cast<CZavRtp*>(pContext);
    if (!rtp) return;
    const BOOL32 rebuilt = tRemoteAddr.m_dwIP == 0 && tRemoteAddr.m_wPort == 0;
    rtp->Receive(pBuf, nSize, tRemoteAddr, FALSE, rebuilt);
}

// Runs without m_tSynLock. pBuf is modified in place: header and extension words are byte-swapped.
void CZavRtp::Receive(u8* pBuf, s32 nSize, const TAddr& tAddr, BOOL32 bFec, BOOL32 bRebuilt) {
    if (!pBuf || nSize <= 11) return;
    // m_dwRcvSize counts every packet of 12 bytes or more, plus kRcvOverhead, before any
    // validation.
    m_dwRcvSize.fetch_add(static_cast<u32>(nSize) + kRcvOverhead, std::memory_order_relaxed);
    const bool printRecv = m_dwPrintFlag & kPrintRecv;
    if ((pBuf[0] >> 6) != 2) {
        if (printRecv) ZavPrintf("DealData unknown rtp version\n");
        return;
    }
    // The raw handler sees the packet before its header is byte-swapped and before the FEC filter.
    if (RAwRTPTRANSPROC raw = m_pRawRtpTrans.load(std::memory_order_acquire)) raw(pBuf, static_cast<u32>(nSize));
    // Network packets pass the P/Q receiver first; it keeps repair packets for itself.
    if (!bFec && !bRebuilt && m_pCRsRcvFec.IsCreated() &&
        !m_pCRsRcvFec.RsFilterInsert(pBuf[1] & 0x7F, static_cast<u16>(pBuf[2] << 8 | pBuf[3]), pBuf,
                                     static_cast<u16>(nSize > 0xFFFF ? 0xFFFF : nSize)))
        return;
    // Packets held back by the FEC filter are not counted here.
    m_qwTotalRcvBytes.fetch_add(static_cast<u64>(nSize), std::memory_order_relaxed);
    m_dwRecvdRtpPackNum.fetch_add(1, std::memory_order_relaxed);

    const u32 cc = pBuf[0] & 0x0F;
    const s32 headLen = kRtpFixedHeadLen + 4 * static_cast<s32>(cc);
    if (headLen > nSize) {
        m_dwBadPackNum.fetch_add(1, std::memory_order_relaxed);
        if (printRecv) ZavPrintf("[CZavRtp::DealData] RTP REALSIZE EXCEPTION:m_nRealSize=%d   \n", nSize - headLen);
        return;  // CSRC list beyond the packet
    }
    // Header words are swapped to host order in place, so the fields below read them directly.
    for (s32 i = 0; i < headLen / 4; ++i) {
        u32 w;
        memcpy(&w, pBuf + 4 * i, 4);
        w = Swap32(w);
        memcpy(pBuf + 4 * i, &w, 4);
    }
    u32 word0;
    memcpy(&word0, pBuf, 4);
    TRtpPack pack{};
    pack.m_byMark = static_cast<u8>((word0 >> 23) & 1);
    pack.m_byPayload = static_cast<u8>((word0 >> 16) & 0x7F);
    pack.m_wSequence = static_cast<u16>(word0 & 0xFFFF);
    memcpy(&pack.m_dwTimeStamp, pBuf + 4, 4);
    memcpy(&pack.m_dwSSRC, pBuf + 8, 4);
    const bool ext = (word0 >> 28) & 1;
    const bool pad = (word0 >> 29) & 1;
    u8* payload = pBuf + headLen;
    s64 payloadSize = nSize - headLen;

    // A new SSRC is adopted into m_dwSSRC, the same field WriteParts stamps into outgoing
    // self-numbered packets, and sequence tracking restarts.
    if (pack.m_dwSSRC != m_dwSSRC) {
        m_nTrueSN = -1;
        m_dwSSRC = pack.m_dwSSRC;
    }
    // A jump of more than 256 in either direction, counted with wrap, is an outlier. FEC and
    // rebuilt packets are outliers once tracking has started. For example, last 100 and new 400 is
    // an outlier, while last 65500 and new 10 gives 45 and is accepted. The first packet is always
    // accepted.
    if (m_pRtcp) {
        const int sn = pack.m_wSequence;
        bool outlier = false;
        if (m_nTrueSN != -1) {
            if (bRebuilt)
                outlier = true;
            else
                outlier = bFec || (sn > m_nTrueSN && sn - m_nTrueSN > 256) ||
                          (sn < m_nTrueSN && sn + 65535 - m_nTrueSN > 256);
        }
        if (outlier) {
            // After 31 outliers in a row, tracking restarts, so the next packet is accepted as the
            // new reference.
            if (++m_nTimes > 30) m_nTrueSN = -1;
        } else {
            m_nTrueSN = sn;
            m_nTimes = 0;
            m_pRtcp->UpdateRcv(pack.m_dwSSRC, ZavTickGet(), pack.m_dwTimeStamp, pack.m_wSequence);
        }
    }
    // The extension header word is swapped in place. Its low 16 bits give the length in words; for
    // example, 20 bytes with 2 words leave 20 − 4 − 8 = 8 payload bytes.
    if (ext) {
        if (payloadSize < 8) {
            m_dwBadPackNum.fetch_add(1, std::memory_order_relaxed);
            if (printRecv)
                ZavPrintf("[CZavRtp::DealData] RTP REALSIZE EXCEPTION:m_nRealSize=%d In Extence   \n",
                          static_cast<s32>(payloadSize));
            return;
        }
        u32 extHead;
        memcpy(&extHead, payload, 4);
        extHead = Swap32(extHead);
        memcpy(payload, &extHead, 4);
        const s32 words = static_cast<s32>(extHead & 0xFFFF);
        pack.m_byExtence = 1;
        pack.m_pExData = payload + 4;
        pack.m_nExSize = words;
        payloadSize -= 4 + 4 * static_cast<s64>(words);
        if (payloadSize < 0) {
            m_dwBadPackNum.fetch_add(1, std::memory_order_relaxed);
            if (printRecv)
                ZavPrintf("[CZavRtp::DealData] RTP REALSIZE EXCEPTION:m_nRealSize=%d   \n", static_cast<s32>(payloadSize));
            return;  // extension longer than the packet
        }
        payload += 4 + 4 * words;
    }
    // Only the flag is passed on; trailing padding bytes stay inside m_nRealSize.
    if (pad) pack.m_byPadNum = 1;
    if (payloadSize > kMaxRcvPayload) {
        m_dwBadPackNum.fetch_add(1, std::memory_order_relaxed);
        if (printRecv)
            ZavPrintf("[CZavRtp::DealData] RTP REALSIZE EXCEPTION:m_nRealSize=%d   \n", static_cast<s32>(payloadSize));
        return;
    }
    // The pointers refer into pBuf, so the callback must copy anything it keeps beyond pBuf's
    // lifetime.
    pack.m_pRealData = payload;
    pack.m_nRealSize = static_cast<s32>(payloadSize);
    pack.m_nPreBufSize = 0;
    if (m_dwPrintFlag & kPrintRecvPacket)
        ZavPrintf("[CZavRtp::DealData] RTP Info:SrcIp=%x SrcPort=%d DstIp=%x DstPort=%d m_nRealSize=%d, Padding Bit=%d,  "
                  "m_byExtence=%d, m_dwTimeStamp=%u, m_wSequence=%d, m_byPayload=%d, m_dwSSRC=%d, m_byMark=%d   \n",
                  tAddr.m_dwIP, tAddr.m_wPort, m_tLocalAddr.m_dwIP, m_tLocalAddr.m_wPort, pack.m_nRealSize,
                  pack.m_byPadNum, pack.m_byExtence, pack.m_dwTimeStamp, pack.m_wSequence, pack.m_byPayload,
                  pack.m_dwSSRC, pack.m_byMark);
    if (m_pCallBack) {
        m_pCallBack(&pack, m_pContext);
    } else if (printRecv) {
        ZavPrintf("[CZavRtp::DealData] m_pCallBack == NULL. sn=%d, ssrc=%d, ts=%d \n", pack.m_wSequence, pack.m_dwSSRC,
                  pack.m_dwTimeStamp);
    }
}

}  // namespace zav
