// Legacy RTCP session: reports, receive statistics, the retransmission request and the
// private statistics exchange.
#include "source/media/zav_impl/zav_rtcp.h"

#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "source/common/vorl_byteorder.h"
#include "source/common/vorl_pkt.h"
#include "source/media/zav_impl/zav_codes.h"
#include "source/media/zav_impl/zav_platform.h"
#include "source/media/zav_impl/zav_rtp.h"

namespace zav {

namespace {

// Sequence thresholds used by UpdateSeq: a forward jump below kMaxDropout counts as in order, a
// step of up to kMaxMisorder behind the maximum counts as late or repeated, and a new source needs
// kMinSequential consecutive numbers before it is counted.
constexpr u32 kMaxDropout = 3000;
constexpr u32 kMaxMisorder = 100;
constexpr u32 kMinSequential = 2;
constexpr u32 kSeqMod = 65536;
// Seconds between the NTP epoch and the Unix epoch, added to time() so that report timestamps are
// NTP seconds.
constexpr u32 kNtpUnixOffset = 2208988800u;

// Converts the word at p to host order in place and returns it.
inline u32 SwapInPlace(u8* p) {
    // The word is read big-endian and written back in host order, so it stays converted in the
    // packet buffer. Each word must pass through here only once, because a second call would swap
    // it again on a little-endian host.
    const u32 v = vorl_get_be32(p);
    memcpy(p, &v, 4);
    return v;
}
// Header word of a packet of dataLen bytes.
inline u32 MakeHeaderWord(u8 count, u8 type, u32 dataLen) {
    // Version 2 goes in the top two bits, the padding bit stays clear and the count is masked to 5
    // bits. The length is in words minus one, with dataLen rounded up; an SR with two blocks has
    // dataLen 76, which gives 18.
    return (2u << 30) | (static_cast<u32>(count & 0x1F) << 24) | (static_cast<u32>(type) << 16) |
           (((dataLen + 3) / 4 - 1) & 0xFFFF);
}
// Returns wall-clock microseconds since the Unix epoch, or 0 when gettimeofday fails.
u64 NowUs() {
    struct timeval tv;
    if (gettimeofday(&tv, nullptr) != 0) return 0;
    return static_cast<u64>(tv.tv_sec) * 1000000u + static_cast<u64>(tv.tv_usec);
}

}  // namespace

// FreeBuf does not touch the socket, so it is deleted here.
CZavRtcp::~CZavRtcp() {
    FreeBuf();
    delete m_pSocket;
    m_pSocket = nullptr;
}

// Besides the three buffers, this clears the clock start, the RTP link, the addresses, the
// own-stream info and both callbacks. The source table, the socket, the sending flag and the
// bad-packet count are kept.
void CZavRtcp::FreeBuf() {
    free(m_pdwBuf);
    m_pdwBuf = nullptr;
    free(m_pCustomBuf);
    m_pCustomBuf = nullptr;
    free(m_pbyRtcpStatisBuf);
    m_pbyRtcpStatisBuf = nullptr;
    m_nStartTime = 0;
    m_nStartMilliTime = 0;
    m_pRtp = nullptr;
    m_tLocalAddr = TAddr{};
    m_tRemoteAddr = TRemoteAddr{};
    m_tMyInfo = TMyInfo{};
    m_tRtcpCb = TRtcpCallback{};
    m_tNetrcvCB = TNetrcvCB{};
    m_qwRtcpInTimeStamp = 0;
    m_qwRtcpOutTimeStamp = 0;
}

u16 CZavRtcp::Create(u32 dwSSRC) {
    // SSRC 0 is refused before anything is reset.
    if (dwSSRC == 0) return ERROR_SSRC_ZERO;
    // FreeBuf runs first because it wipes m_tMyInfo, so the SSRC is set only afterwards. Calling
    // Create again therefore also drops the RTP link and any callbacks set earlier.
    FreeBuf();
    m_tMyInfo.m_dwSSRC = dwSSRC;
    // One byte less than the buffer is passed, so the zeroed array stays terminated even when the
    // name fills it.
    char name[256] = {};
    if (gethostname(name, sizeof(name) - 1) != 0) return ERROR_GET_HOSTNAME;
    // The length is at most 255, so it fits the item's length octet and the value fits m_szValue.
    const size_t nameLen = strnlen(name, 255);
    m_tMyInfo.m_tCName.m_byType = RTCP_SDES_CNAME;
    m_tMyInfo.m_tCName.m_byLength = static_cast<u8>(nameLen);
    memcpy(m_tMyInfo.m_tCName.m_szValue, name, nameLen);
    m_tMyInfo.m_tTool.m_byType = RTCP_SDES_TOOL;
    // This matches the 8-byte value that CreateRTCPPacket writes for the TOOL item: the marker
    // word followed by the receive figure.
    m_tMyInfo.m_tTool.m_byLength = 8;
    // m_pdwBuf holds the periodic report and m_pCustomBuf holds RSQ and private packets.
    // m_pbyRtcpStatisBuf holds a received private answer before it is passed to the callback.
    m_pdwBuf = static_cast<u32*>(calloc(1, kRtcpBufSize));
    m_pCustomBuf = static_cast<u32*>(calloc(1, kRtcpBufSize));
    m_pbyRtcpStatisBuf = static_cast<u8*>(calloc(1, kRtcpBufSize));
    // If any allocation fails, all three buffers are released, so DealTimer, SendRSQ and
    // SendSdesPrivPacket return their not-created errors.
    if (!m_pdwBuf || !m_pCustomBuf || !m_pbyRtcpStatisBuf) {
        FreeBuf();
        return ERROR_NET_RCV_MEMORY;
    }
    return 0;
}

u16 CZavRtcp::SetRtp(CZavRtp* pRtp) {
    m_pRtp = pRtp;
    return 0;
}

u16 CZavRtcp::SetSendingStatus(bool bSending) {
    // This is the role flag. When set, received RRs and report blocks about this stream feed the
    // FEC sender, and private answers are accepted. When clear, SR timing is stored and private
    // requests are answered.
    m_sending = bSending;
    return 0;
}

u16 CZavRtcp::ResetSSRC(u32 dwSSRC) {
    m_tMyInfo.m_dwSSRC = dwSSRC;
    return 0;
}

u16 CZavRtcp::SetTransport(void* trans) {
    delete m_pSocket;
    // The old socket is deleted first. A null transport or a failed allocation leaves no socket,
    // and HandOver then returns ZAV_SEND_FAILED.
    m_pSocket = trans ? new (std::nothrow) CZavSocket(static_cast<vorl_media_t*>(trans)) : nullptr;
    return 0;
}

u16 CZavRtcp::SetRtcpCallback(RTCPCALLBACK pCallback, uintptr_t pContext) {
    m_tRtcpCb.m_pRtcpCallback = pCallback;
    m_tRtcpCb.m_pContext = pContext;
    return 0;
}

u16 CZavRtcp::SetGetNetRcvCallback(GetNetRcvFieldCb pCallback, uintptr_t pContext) {
    m_tNetrcvCB.m_pGetNetRcvFieldCb = pCallback;
    m_tNetrcvCB.m_pContext = pContext;
    return 0;
}

u16 CZavRtcp::SetRemoteAddr(TRemoteAddr& tRemoteAddr) {
    m_tRemoteAddr = tRemoteAddr;
    return 0;
}

u16 CZavRtcp::GetRemoteAddr(TRemoteAddr& tRemoteAddr) {
    tRemoteAddr = m_tRemoteAddr;
    return 0;
}

u16 CZavRtcp::HandOver(u8* pBuf, s32 nSize, u32 flags) {
    return m_pSocket ? m_pSocket->SendTo(pBuf, nSize, flags) : static_cast<u16>(ZAV_SEND_FAILED);
}

// ---- clock ----

void CZavRtcp::StartClock() {
    // Only the first call after Create or FreeBuf latches the start; a value of 0 means the clock
    // has not started.
    if (m_nStartTime != 0) return;
    m_nStartTime = static_cast<u32>(time(nullptr)) + kNtpUnixOffset;
    // A clock rate of 0 is taken as 1000, so the division never divides by zero.
    const u32 rate = ZavClkRateGet() ? ZavClkRateGet() : 1000;
    m_nStartMilliTime = static_cast<u32>(ZavTickGet() * 1000u / rate);
}

u32 CZavRtcp::ElapsedMs() {
    const u32 rate = ZavClkRateGet() ? ZavClkRateGet() : 1000;
    return static_cast<u32>((ZavTickGet() - m_nStartMilliTime) * 1000u / rate);
}

TUint64 CZavRtcp::GetNNTPTime() {
    StartClock();
    const u32 elapsed = ElapsedMs();
    // The fraction is milliseconds times 4294967, which is about 2^32/1000. An elapsed time of
    // 2500 ms gives seconds of start+2 and a fraction of 2147483500, about half a second.
    return TUint64{m_nStartTime + elapsed / 1000, (elapsed % 1000) * 4294967u};
}

// ---- sending statistics ----

u16 CZavRtcp::UpdateSend(s32 nSendDataSize, u32 dwTimeStamp) {
    // On timeout the packet is left out of the sender counts, and 0 is still returned.
    if (!m_tLock.TakeByTime(50)) {
        ZavPrintf("[vorlane]wait too long at function UpdateSend!\n");
        return 0;
    }
    // The byte and packet counts wrap at 2^32, like the SR fields they feed.
    m_tMyInfo.m_tSR.m_nBytes += static_cast<u32>(nSendDataSize);
    m_tMyInfo.m_tSR.m_nPackets++;
    // This marks the stream as sending, so the next CreateRTCPPacket writes an SR; building that
    // SR clears the mark again.
    m_tMyInfo.m_bActive = TRUE;
    m_tMyInfo.m_tSR.m_dwRTP = dwTimeStamp;
    // The report stamps its own NTP time when it is built, so the per-packet stamp only
    // starts the clock; reading it for every packet would cost a clock read each.
    StartClock();
    m_tLock.Give();
    return 0;
}

// ---- receive statistics ----

TRtcpInfo* CZavRtcp::GetRtcpInfo(u32 dwSSRC) {
    // This is a linear search, and callers hold m_tLock. Slots freed by BYE carry SSRC 0, so a
    // lookup of 0 can return one of them.
    for (s32 i = 0; i < m_tRtcpInfoList.m_nSessionNum; ++i)
        if (m_tRtcpInfoList.m_tRtcpInfo[i].m_dwSSRC == dwSSRC) return &m_tRtcpInfoList.m_tRtcpInfo[i];
    return nullptr;
}

TRtcpInfo* CZavRtcp::AddRtcpInfo(const TRtcpInfo& info) {
    TRtcpInfoList& list = m_tRtcpInfoList;
    for (s32 i = 0; i < list.m_nSessionNum; ++i) {
        // A slot freed by BYE (invalid and with SSRC 0) is reused before the table grows.
        if (list.m_tRtcpInfo[i].m_nInvalid && list.m_tRtcpInfo[i].m_dwSSRC == 0) {
            list.m_tRtcpInfo[i] = info;
            return &list.m_tRtcpInfo[i];
        }
    }
    if (list.m_nSessionNum < kMaxRtcpSources) {
        list.m_tRtcpInfo[list.m_nSessionNum] = info;
        return &list.m_tRtcpInfo[list.m_nSessionNum++];
    }
    // When all 128 slots are taken, the new source replaces slot 0 and that source's statistics
    // are lost.
    list.m_tRtcpInfo[0] = info;
    return &list.m_tRtcpInfo[0];
}

TRtcpInfo* CZavRtcp::FindOrAddSource(u32 dwSSRC, u32 dwProbation, bool* pbNew) {
    // pbNew is set true only when this call creates the source; callers then skip using the
    // current packet or report for it.
    TRtcpInfo* info = GetRtcpInfo(dwSSRC);
    *pbNew = info == nullptr;
    if (info) return info;
    // The new entry is zeroed: it is valid and inactive, with m_nMaxSeq, m_nTransit and m_nJitter
    // at 0. It is left out of reports until a later packet marks it active.
    TRtcpInfo fresh{};
    fresh.m_dwSSRC = dwSSRC;
    fresh.m_tToRR.m_dwSSRC = dwSSRC;
    fresh.m_tSrc.m_nProbation = dwProbation;
    return AddRtcpInfo(fresh);
}

void CZavRtcp::InitSeq(TRtpSource& src, u16 wSeq) {
    // m_nBadSeq is set to 65537, which no 16-bit sequence can equal, so no restart candidate is
    // pending. The prior counters also restart, so the next report interval counts from this base.
    src.m_nBaseSeq = wSeq;
    src.m_nMaxSeq = wSeq;
    src.m_nBadSeq = kSeqMod + 1;
    src.m_nCycles = 0;
    src.m_nReceived = 0;
    src.m_nReceivedPrior = 0;
    src.m_nExpectedPrior = 0;
    src.m_nStatisExpectedPrior = 0;
    src.m_nStatisReceivedPrior = 0;
}

BOOL32 CZavRtcp::UpdateSeq(TRtcpInfo& info, u16 wSeq, u32 dwArrival, u32 dwTs) {
    TRtpSource& src = info.m_tSrc;
    // This is the forward distance from the highest sequence, taken modulo 65536; from 65534 to 1
    // it is 3.
    const u16 udelta = static_cast<u16>(wSeq - src.m_nMaxSeq);
    // During probation a new source must deliver consecutive numbers. With probation 2 and
    // m_nMaxSeq 0, packet 500 sets probation to 1 and the maximum to 500. Packet 501 then brings
    // probation to 0, sets the base to 501 and counts one packet.
    if (src.m_nProbation) {
        if (wSeq == static_cast<u16>(src.m_nMaxSeq + 1)) {
            src.m_nProbation--;
            src.m_nMaxSeq = wSeq;
            if (src.m_nProbation == 0) {
                InitSeq(src, wSeq);
                src.m_nReceived++;
                return TRUE;
            }
        } else {
            // Any break in the run resets probation, so exactly one more consecutive packet is
            // needed after this one.
            src.m_nProbation = kMinSequential - 1;
            src.m_nMaxSeq = wSeq;
        }
        return FALSE;
    }
    // The packet is in order, possibly after a gap of fewer than 3000. A number below the old
    // maximum means the 16-bit counter wrapped, so a cycle of 65536 is added. A repeat of the
    // maximum (distance 0) also lands here and is counted.
    if (udelta < kMaxDropout) {
        if (wSeq < src.m_nMaxSeq) src.m_nCycles += kSeqMod;
        src.m_nMaxSeq = wSeq;
    } else if (udelta <= kSeqMod - kMaxMisorder) {
        if (wSeq == src.m_nBadSeq) {
            InitSeq(src, wSeq);
        } else {
            // The value is masked to 16 bits, so after a jump to 65535 the awaited follow-up is 0.
            src.m_nBadSeq = (static_cast<u32>(wSeq) + 1) & (kSeqMod - 1);
            return FALSE;
        }
    }
    // Distances above 65436, i.e. up to 100 behind the maximum, reach here unchanged: the late
    // packet counts as received, but the maximum stays.
    src.m_nReceived++;
    // Jitter in arrival ticks against RTP ticks, as peers expect it.
    const u32 transit = dwArrival - dwTs;
    // Both timestamps are in the caller's units. On the first counted packet of a new entry,
    // m_nTransit is still 0, so d is the whole transit.
    s32 d = static_cast<s32>(transit - src.m_nTransit);
    src.m_nTransit = transit;
    const u32 ad = d < 0 ? static_cast<u32>(-static_cast<s64>(d)) : static_cast<u32>(d);
    // Jitter is stored times 16. Adding |d| minus a rounded sixteenth moves the estimate 1/16 of
    // the way toward |d|. Starting from 0 with |d| 160, it becomes 160, which is reported as 10.
    src.m_nJitter += ad - ((src.m_nJitter + 8) >> 4);
    return TRUE;
}

u16 CZavRtcp::UpdateRcv(u32 dwSSRC, u32 dwLocalTimestamp, u32 dwTimestamp, u16 wSequence) {
    ZavLockGuard lock(m_tLock);
    // If another sender uses our SSRC, a collision is flagged so the next report carries a BYE;
    // the packet is not counted.
    if (dwSSRC == m_tMyInfo.m_dwSSRC) {
        m_tMyInfo.m_nCollision = 1;
        return ERROR_RTP_SSRC_COLLISION;
    }
    bool isNew = false;
    TRtcpInfo* info = FindOrAddSource(dwSSRC, kMinSequential, &isNew);
    // The first packet of a new source only registers it, and entries marked invalid are not
    // updated. m_bActive is set even while the source is still on probation.
    if (!isNew && info->m_nInvalid == 0) {
        info->m_bActive = TRUE;
        UpdateSeq(*info, wSequence, dwLocalTimestamp, dwTimestamp);
    }
    return 0;
}

void CZavRtcp::GetStatisLost(TRtcpInfo& info, u32* pdwRecv, u32* pdwExpt) {
    TRtpSource& src = info.m_tSrc;
    const u32 expected = src.m_nCycles + src.m_nMaxSeq - src.m_nBaseSeq + 1;
    *pdwRecv = src.m_nReceived;
    *pdwExpt = expected;
    // The totals are stored in the separate statis prior fields, so the report-block priors used
    // by FillReportBlock stay untouched.
    src.m_nStatisExpectedPrior = expected;
    src.m_nStatisReceivedPrior = src.m_nReceived;
}

void CZavRtcp::FillReportBlock(TRtcpInfo& info, u8* p, u32 dwNowMiddle) {
    TRtpSource& src = info.m_tSrc;
    const u32 extMax = src.m_nCycles + src.m_nMaxSeq;
    // Example: base 100, no cycles and maximum 199 give 100 expected. With priors 0 and 90
    // received, 10 are lost and the fraction is (10<<8)/100 = 25.
    const u32 expected = extMax + 1 - src.m_nBaseSeq;
    const s32 expectedInterval = static_cast<s32>(expected - src.m_nExpectedPrior);
    const s32 receivedInterval = static_cast<s32>(src.m_nReceived - src.m_nReceivedPrior);
    src.m_nExpectedPrior = expected;
    src.m_nReceivedPrior = src.m_nReceived;
    const s64 lostInterval = static_cast<s64>(expectedInterval) - receivedInterval;
    u32 fraction = 0;
    // When the interval shows zero or negative loss, for example from duplicates, the fraction is
    // reported as 0.
    if (expectedInterval > 0 && lostInterval > 0) {
        const s64 f = (lostInterval << 8) / expectedInterval;
        fraction = f > 255 ? 255 : static_cast<u32>(f);  // all lost stays 255, not a wrap to 0
    }
    // Cumulative loss keeps its low 24 bits so it fits below the fraction octet.
    const u32 cumulative = (expected - src.m_nReceived) & 0xFFFFFF;
    TRtcpRR& rr = info.m_tToRR;
    rr.m_dwSSRC = info.m_dwSSRC;
    rr.m_nFLost = (fraction << 24) | cumulative;
    rr.m_nExtMaxSeq = extMax;
    rr.m_nJitter = src.m_nJitter >> 4;
    // DLSR is the time since the last SR arrived, in 1/65536 s from the middle NTP bits. It stays
    // 0 while no SR has been received from this source.
    rr.m_dwDLSR = info.m_dwLSRMyTime ? dwNowMiddle - info.m_dwLSRMyTime : 0;
    vorl_put_be32(p, rr.m_dwSSRC);
    vorl_put_be32(p + 4, rr.m_nFLost);
    vorl_put_be32(p + 8, rr.m_nExtMaxSeq);
    vorl_put_be32(p + 12, rr.m_nJitter);
    vorl_put_be32(p + 16, rr.m_dwLSR);
    vorl_put_be32(p + 20, rr.m_dwDLSR);
    // The flag is cleared so that a source sending nothing before the next report gets no block in
    // it.
    info.m_bActive = FALSE;
}

void CZavRtcp::CreateRTCPPacket(TBuffer* ptBuf) {
    // 28 bytes is the smallest SR: header, SSRC and five sender-info words. On a null or short
    // buffer the length is set to 0, and nothing is sent.
    if (!ptBuf || !ptBuf->m_pBuf || ptBuf->m_dwLen < 28) {
        if (ptBuf) ptBuf->m_dwLen = 0;
        return;
    }
    u8* out = ptBuf->m_pBuf;
    const u32 cap = ptBuf->m_dwLen;
    const TUint64 now = GetNNTPTime();
    m_tMyInfo.m_tSR.m_tNNTP = now;
    const u32 ssrc = m_tMyInfo.m_dwSSRC;
    u32 pos;
    u8 type;
    // An SR is built only when UpdateSend counted packets since the last report. Otherwise an RR
    // is built, with just the header and SSRC ahead of the blocks. The body is written first
    // because the header word needs the final count and length.
    if (m_tMyInfo.m_bActive) {
        type = RTCP_SR;
        const TRtcpSR& sr = m_tMyInfo.m_tSR;
        vorl_put_be32(out + 8, sr.m_tNNTP.msdw);
        vorl_put_be32(out + 12, sr.m_tNNTP.lsdw);
        vorl_put_be32(out + 16, sr.m_dwRTP);
        vorl_put_be32(out + 20, sr.m_nPackets);
        vorl_put_be32(out + 24, sr.m_nBytes);
        pos = 28;
        m_tMyInfo.m_bActive = FALSE;
    } else {
        type = RTCP_RR;
        pos = 8;
    }
    u8 blocks = 0;
    const u32 nowMiddle = Middle(now);
    // Blocks stop at 31, the limit of the 5-bit count, or when the next 24-byte block would not
    // fit. Inactive sources are skipped.
    for (s32 i = 0; i < m_tRtcpInfoList.m_nSessionNum && blocks < kMaxReportBlocks && pos + 24 <= cap; ++i) {
        TRtcpInfo& info = m_tRtcpInfoList.m_tRtcpInfo[i];
        if (!info.m_bActive) continue;
        FillReportBlock(info, out + pos, nowMiddle);
        pos += 24;
        blocks++;
    }
    // pos now covers the header, sender info and blocks, so the length field is exact; an RR with
    // one block has pos 32 and length 7.
    vorl_put_be32(out, MakeHeaderWord(blocks, type, pos));
    vorl_put_be32(out + 4, ssrc);

    // SDES CNAME: the item list padded to a word boundary with at least one end octet.
    const u32 n = m_tMyInfo.m_tCName.m_byLength;
    // The item needs type, length, value and at least one zero end octet, rounded up to whole
    // words; a 10-byte name needs 13 bytes and takes 16.
    const u32 itemLen = (n + 6) & ~3u;
    if (pos + 8 + itemLen <= cap) {
        u8* p = out + pos;
        // 0x81 is version 2 with one chunk. The length counts the SSRC word plus the item words,
        // which is 5 for the 16-byte example.
        vorl_put_be32(p, (0x81u << 24) | (static_cast<u32>(RTCP_SDES) << 16) | (itemLen / 4 + 1));
        vorl_put_be32(p + 4, ssrc);
        memset(p + 8, 0, itemLen);
        p[8] = RTCP_SDES_CNAME;
        p[9] = static_cast<u8>(n);
        memcpy(p + 10, m_tMyInfo.m_tCName.m_szValue, n);
        pos += 8 + itemLen;
    }
    // The TOOL chunk is a fixed 20 bytes: header, SSRC, type, length 8, the marker word, the
    // receive figure from DealTimer, and two zero octets that end the item list.
    if (pos + 20 <= cap) {
        u8* p = out + pos;
        vorl_put_be32(p, (0x81u << 24) | (static_cast<u32>(RTCP_SDES) << 16) | 4);
        vorl_put_be32(p + 4, ssrc);
        p[8] = RTCP_SDES_TOOL;
        p[9] = 8;
        vorl_put_be32(p + 10, kRtcpToolMagic);
        vorl_put_be32(p + 14, m_dwCalSize);
        p[18] = 0;
        p[19] = 0;
        pos += 20;
    }
    // The BYE is sent only once, because state 2 stops repeats. If there is no room, the state
    // stays 1 and the BYE goes into a later report.
    if (m_tMyInfo.m_nCollision == 1 && pos + 8 <= cap) {
        vorl_put_be32(out + pos, (0x81u << 24) | (static_cast<u32>(RTCP_BYE) << 16) | 1);
        vorl_put_be32(out + pos + 4, ssrc);
        pos += 8;
        m_tMyInfo.m_nCollision = 2;
    }
    // Parts that did not fit are left out; the length covers only what was written.
    ptBuf->m_dwLen = pos;
}

u16 CZavRtcp::DealTimer() {
    // This runs only after both Create and SetTransport have been called.
    if (!m_pdwBuf || !m_pSocket) return ERROR_SND_NOCREATE;
    ZavLockGuard lock(m_tLock);
    // The receive size taken from the RTP session is divided by 5, and the result goes out in the
    // TOOL item of this report.
    m_dwCalSize = m_pRtp ? m_pRtp->TakeRcvSize() / 5 : 0;
    if (m_dwPrintFlag & kPrintCalRcv) ZavPrintf("CalRcv %d\n", m_dwCalSize);
    TBuffer buf{kRtcpBufSize, reinterpret_cast<u8*>(m_pdwBuf)};
    CreateRTCPPacket(&buf);
    if (m_pRtp && m_pRtp->RsSndFec().IsCreated()) m_pRtp->RsSndFec().RsUpdateBand();
    // Only a non-empty report is sent, and the send result is not checked.
    if (buf.m_dwLen) HandOver(buf.m_pBuf, static_cast<s32>(buf.m_dwLen), PKT_MIDDLE_PRI_DATA);
    return 0;
}

// ---- receiving ----

void CZavRtcp::RtcpDataCallBack(u8* pBuf, s32 nBufSize, uintptr_t pContext, const TAddr& tRemoteAddr) {
    // pContext is the CZavRtcp registered with the transport; a zero context drops the data.
    if (auto* rtcp = reinterpret_cast<CZavRtcp*>(pContext)) rtcp->DealData(pBuf, nBufSize, tRemoteAddr);
}

void CZavRtcp::DealData(u8* pBuf, s32 nBufSize, const TAddr& tRemoteAddr) {
    // The arrival time is stamped before any check, and ParsePacketrequest echoes it as the
    // request's receive time.
    m_qwRtcpInTimeStamp = NowUs();
    m_tRecvdRemoteAddr = tRemoteAddr;
    if (!pBuf || nBufSize <= 0) return;
    // One NTP reading serves every packet of the compound.
    const TUint64 now = GetNNTPTime();
    s32 pos = 0;
    while (nBufSize - pos >= 4) {
        // The header word is converted in place, and its length field counts the body words after
        // it. A 60-byte buffer whose first header holds 6 splits into a 28-byte packet and a
        // second one starting at byte 28.
        const u32 word = SwapInPlace(pBuf + pos);
        const s32 count = static_cast<s32>((word >> 24) & 0x1F);
        const u8 type = static_cast<u8>(word >> 16);
        const s32 bodyLen = static_cast<s32>(word & 0xFFFF) * 4;
        // A length that runs past the buffer ends parsing, but packets already handled keep their
        // effects.
        if (bodyLen > nBufSize - pos - 4) {
            m_dwBadPackNum.fetch_add(1, std::memory_order_relaxed);
            break;
        }
        ProcessRTCPPacket(pBuf + pos + 4, bodyLen, type, count, now);
        pos += 4 + bodyLen;
    }
}

void CZavRtcp::ProcessRTCPPacket(u8* pBody, s32 nLen, u8 byType, s32 nCount, TUint64 tNow) {
    // Empty bodies are ignored, and so are APP and unknown types.
    if (nLen <= 0) return;
    switch (byType) {
        case RTCP_SR:
        case RTCP_RR:
            ProcessReport(pBody, nLen, byType, nCount, tNow);
            break;
        case RTCP_SDES:
            ProcessSdes(pBody, nLen, nCount);
            break;
        case RTCP_BYE: {
            ZavLockGuard lock(m_tLock);
            // The count gives the number of SSRC words. A count larger than the body allows
            // records one malformed packet and stops.
            for (s32 i = 0; i < nCount; ++i) {
                if (4 * (i + 1) > nLen) {
                    m_dwBadPackNum.fetch_add(1, std::memory_order_relaxed);
                    break;
                }
                if (TRtcpInfo* info = GetRtcpInfo(SwapInPlace(pBody + 4 * i))) {
                    // The entry is marked invalid with SSRC 0, so later lookups of the real SSRC
                    // miss it and AddRtcpInfo can reuse the slot.
                    info->m_nInvalid = 1;
                    info->m_dwSSRC = 0;
                }
            }
            break;
        }
        default:
            break;
    }
}

void CZavRtcp::ProcessReport(u8* pBody, s32 nLen, u8 byType, s32 nCount, TUint64 tNow) {
    if (nLen < 4) {
        m_dwBadPackNum.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const u32 ssrc = SwapInPlace(pBody);
    // A receiver ignores RRs entirely.
    if (byType == RTCP_RR && !m_sending) return;
    ZavLockGuard lock(m_tLock);
    // A report claiming our SSRC flags a collision, the same way an RTP packet does.
    if (ssrc == m_tMyInfo.m_dwSSRC) {
        m_tMyInfo.m_nCollision = 1;
        return;
    }
    bool isNew = false;
    // A source first heard through a report starts with probation 1, not the data path's 2.
    TRtcpInfo* info = FindOrAddSource(ssrc, 1, &isNew);
    s32 blocksAt = 4;
    if (byType == RTCP_SR) {
        if (nLen < 24) {
            m_dwBadPackNum.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        TRtcpSR sr;
        sr.m_tNNTP.msdw = SwapInPlace(pBody + 4);
        sr.m_tNNTP.lsdw = SwapInPlace(pBody + 8);
        sr.m_dwRTP = SwapInPlace(pBody + 12);
        sr.m_nPackets = SwapInPlace(pBody + 16);
        sr.m_nBytes = SwapInPlace(pBody + 20);
        blocksAt = 24;
        // A receiver stores the sender info and both LSR times only for sources it already knew.
        // LSR is the middle 32 bits of the sender's NTP time, and m_dwLSRMyTime is the local
        // middle time; FillReportBlock derives DLSR from them.
        if (!isNew && !m_sending) {
            info->m_tSR = sr;
            info->m_tToRR.m_dwLSR = Middle(sr.m_tNNTP);
            info->m_dwLSRMyTime = Middle(tNow);
        }
    }
    // Report blocks are read only by a sender.
    if (!m_sending) return;
    for (s32 i = 0; i < nCount; ++i) {
        u8* block = pBody + blocksAt + 24 * i;
        // Each 24-byte block must lie fully inside the body, after the SSRC or the sender info.
        if (blocksAt + 24 * (i + 1) > nLen) {
            m_dwBadPackNum.fetch_add(1, std::memory_order_relaxed);
            break;
        }
        TRtcpRR rr;
        rr.m_dwSSRC = SwapInPlace(block);
        rr.m_nFLost = SwapInPlace(block + 4);
        rr.m_nExtMaxSeq = SwapInPlace(block + 8);
        rr.m_nJitter = SwapInPlace(block + 12);
        rr.m_dwLSR = SwapInPlace(block + 16);
        rr.m_dwDLSR = SwapInPlace(block + 20);
        // Blocks about us feed only the P/Q FEC rate adaptation.
        if (rr.m_dwSSRC != m_tMyInfo.m_dwSSRC) continue;
        // For a known source, m_tFromRR keeps the latest block about us. When the FEC sender
        // exists, the first block about us goes to it with the local middle time, and any
        // remaining blocks are not read.
        if (!isNew) info->m_tFromRR = rr;
        if (m_pRtp && m_pRtp->RsSndFec().IsCreated()) {
            m_pRtp->RsSndFec().RsOnReportBlock(static_cast<u8>(rr.m_nFLost >> 24), rr.m_dwLSR, rr.m_dwDLSR, Middle(tNow),
                                               m_tMyInfo.m_dwSSRC);
            break;
        }
    }
}

void CZavRtcp::ProcessSdes(u8* pBody, s32 nLen, s32 nCount) {
    s32 off = 0;
    for (s32 c = 0; c < nCount; ++c) {
        // A chunk: SSRC, then its first item's type and length and the item's value.
        if (nLen - off < 6) {
            m_dwBadPackNum.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        const u32 ssrc = SwapInPlace(pBody + off);
        u8* item = pBody + off + 4;
        const u8 itemType = item[0];
        const u32 n = item[1];
        // The value must fit in what remains of the body.
        if (static_cast<s32>(n) > nLen - off - 6) {
            m_dwBadPackNum.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        const s32 itemAvail = nLen - off - 4;
        if (itemType == RTCP_SDES_NOTE) {
            // An RSQ arrives as one chunk. Its 32-byte item, type and length included, is copied
            // as the request image; a body of 36 and item length 30 match what
            // CreateCustomRTCPPacket builds.
            if (m_sending && m_pRtp && nLen == 36 && n == 30) {
                TRtcpSDESRSQ rsq;
                memcpy(&rsq, item, sizeof(rsq));
                m_pRtp->DealRSQBackQuest(&rsq);
            }
        } else if (itemType == RTCP_SDES_PRIV) {
            // The item is parsed whether or not the SSRC is known; for requests,
            // ParsePacketrequest checks that itself.
            ParsePacketrequest(item, static_cast<u32>(itemAvail), ssrc);
        }
        {
            ZavLockGuard lock(m_tLock);
            if (TRtcpInfo* info = GetRtcpInfo(ssrc)) {
                if (itemType == RTCP_SDES_CNAME) {
                    info->m_tCName.m_byType = itemType;
                    info->m_tCName.m_byLength = static_cast<u8>(n);
                    // m_szValue has 256 bytes, so even a 255-byte value leaves room for the
                    // terminator.
                    memcpy(info->m_tCName.m_szValue, item + 2, n);
                    info->m_tCName.m_szValue[n] = '\0';
                } else if (itemType == RTCP_SDES_TOOL && n == 8 && m_sending && m_pRtp &&
                           vorl_get_be32(item + 2) == kRtcpToolMagic) {
                    // Only an 8-byte TOOL item that starts with the marker word carries the peer's
                    // receive figure, and only a sender uses it.
                    m_pRtp->RsSndFec().SetPeerRcvRate(vorl_get_be32(item + 6));
                }
            }
        }
        // The offset advances by the SSRC word plus the padded item, matching the layout
        // CreateRTCPPacket builds; a 10-byte name moves 20 bytes. Each chunk is taken to hold a
        // single item.
        off += static_cast<s32>((n + 6) & ~3u) + 4;
    }
}

void CZavRtcp::ParsePacketrequest(const u8* pItem, u32 dwLen, u32 dwSSRC) {
    if (!m_pRtp) return;
    // type, length I, prefix length, code, data: the prefix (code and data) must lie
    // inside the item and the item inside the packet.
    if (dwLen < 4 || pItem[1] < 2 || pItem[1] > dwLen - 2) {
        m_dwBadPackNum.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const u32 itemLen = pItem[1];
    const u32 prefixLen = pItem[2];
    // The prefix covers the code and the data, so it is at least 1 and at most the item length
    // minus the prefix-length octet.
    if (prefixLen == 0 || prefixLen > itemLen - 1) {
        m_dwBadPackNum.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const u8 code = pItem[3];
    const u8* data = pItem + 4;
    const u32 dataLen = prefixLen - 1;
    // Only a receiver answers a request, and only for a source it already tracks. The lock is
    // released before the callback and the RTP session are called.
    if (code == RTCP_SDES_PRIV_REQUEST && !m_sending) {
        {
            ZavLockGuard lock(m_tLock);
            if (!GetRtcpInfo(dwSSRC)) return;
        }
        // The answer's length is the echo plus 32 statistics bytes plus 2, so echoes longer than
        // 221 bytes are dropped.
        if (dataLen + kPrivAnswerStatLen + 2 > 255) {
            m_dwBadPackNum.fetch_add(1, std::memory_order_relaxed);
            return;  // the answer's length octet cannot carry that echo
        }
        TNetRcvField field{};
        if (m_tNetrcvCB.m_pGetNetRcvFieldCb) m_tNetrcvCB.m_pGetNetRcvFieldCb(&field, m_tNetrcvCB.m_pContext);
        const u32 received = field.m_dwPackRecvd;
        // Expected is received plus lost, both from the callback; with no callback, both stay 0.
        const u32 expected = field.m_dwPackRecvd + field.m_dwPhyPackLost;
        const u32 bytes = m_pRtp->GetRecvdBytesInterval();
        m_qwRtcpOutTimeStamp = NowUs();
        TSdesPrivItem answer{};
        answer.m_byType = RTCP_SDES_PRIV;
        answer.m_bylength = static_cast<u8>(dataLen + kPrivAnswerStatLen + 2);
        // The prefix length is the item length minus one, so the asker computes the data length as
        // the echo plus 32. With a 10-byte echo, the length is 44, the prefix 43 and the data 42.
        answer.m_byPrefixLength = static_cast<u8>(answer.m_bylength - 1);
        answer.m_byPrefixString = RTCP_SDES_PRIV_ACK;
        u8* p = answer.m_byaValueString;
        memcpy(p, data, dataLen);
        p += dataLen;
        // After the echo come received, expected, bytes, a zero word, then the request arrival
        // time and the answer send time, each in microseconds split into low and high halves.
        vorl_put_be32(p, received);
        vorl_put_be32(p + 4, expected);
        vorl_put_be32(p + 8, bytes);
        vorl_put_be32(p + 12, 0);
        vorl_put_be32(p + 16, static_cast<u32>(m_qwRtcpInTimeStamp));
        vorl_put_be32(p + 20, static_cast<u32>(m_qwRtcpInTimeStamp >> 32));
        vorl_put_be32(p + 24, static_cast<u32>(m_qwRtcpOutTimeStamp));
        vorl_put_be32(p + 28, static_cast<u32>(m_qwRtcpOutTimeStamp >> 32));
        SendSdesPrivPacket(answer);
    } else if (code == RTCP_SDES_PRIV_ACK && m_sending) {
        // Only a sender takes an answer. The echo and the 32 statistics bytes, at most 253 in
        // total, are copied into the buffer and handed to the callback.
        if (!m_pbyRtcpStatisBuf) return;
        memcpy(m_pbyRtcpStatisBuf, data, dataLen);
        if (m_tRtcpCb.m_pRtcpCallback)
            m_tRtcpCb.m_pRtcpCallback(m_pbyRtcpStatisBuf, dataLen, m_tRtcpCb.m_pContext);
        else
            ZavPrintf("[vorlane]rtcp, m_tRtcpCb.m_pRtcpCallback is null\n");
    }
}

// ---- requests and private packets ----

void CZavRtcp::CreateCustomRTCPPacket(TBuffer* ptBuf, TRtcpSDESRSQ& tRSQ) {
    // 40 bytes are needed: header, SSRC and the 32-byte item.
    if (!ptBuf || !ptBuf->m_pBuf || ptBuf->m_dwLen < static_cast<u32>(kRsqPacketLen)) {
        if (ptBuf) ptBuf->m_dwLen = 0;
        return;
    }
    // The caller's structure is changed here: its type and length are set before it is copied as
    // the item.
    tRSQ.m_byType = RTCP_SDES_NOTE;
    tRSQ.m_byLength = 30;
    u8* p = ptBuf->m_pBuf;
    // One chunk, one item, no end-of-items octet: the wire form peers expect.
    p[0] = 0x81;
    p[1] = RTCP_SDES;
    p[2] = 0;
    // The length is 9 words: the SSRC plus the item.
    p[3] = 9;
    vorl_put_be32(p + 4, m_tMyInfo.m_dwSSRC);
    memcpy(p + 8, &tRSQ, sizeof(tRSQ));
    ptBuf->m_dwLen = kRsqPacketLen;
}

void CZavRtcp::CreatePrivRtcpPacket(TBuffer* ptBuf, TSdesPrivItem& tItem) {
    // The largest private packet is a 255-byte item plus 10 bytes, 265 before padding. A buffer of
    // 265 bytes or less gets length 0.
    if (!ptBuf || !ptBuf->m_pBuf || ptBuf->m_dwLen <= 265) {
        if (ptBuf) ptBuf->m_dwLen = 0;
        return;
    }
    const u32 itemLen = tItem.m_bylength;
    const u32 packetLen = itemLen + 10;
    // Padded with zeros to a word boundary, so the length field counts only bytes sent.
    const u32 padded = (packetLen + 3) & ~3u;
    u8* p = ptBuf->m_pBuf;
    memset(p, 0, padded);
    p[0] = 0x81;
    p[1] = RTCP_SDES;
    p[2] = static_cast<u8>((padded / 4 - 1) >> 8);
    p[3] = static_cast<u8>(padded / 4 - 1);
    vorl_put_be32(p + 4, m_tMyInfo.m_dwSSRC);
    p[8] = tItem.m_byType;
    p[9] = tItem.m_bylength;
    // Items of length 0 or 1 carry fewer prefix bytes, and the value copy covers only what follows
    // the code.
    if (itemLen >= 1) p[10] = tItem.m_byPrefixLength;
    if (itemLen >= 2) p[11] = tItem.m_byPrefixString;
    if (itemLen > 2) memcpy(p + 12, tItem.m_byaValueString, itemLen - 2);
    ptBuf->m_dwLen = padded;
}

u16 CZavRtcp::SendSdesPrivPacket(TSdesPrivItem& tItem, u32, u16) {
    // The target address parameters are not used. Only request and answer codes are sent, and the
    // lock covers the shared custom buffer.
    if (!m_pCustomBuf || !m_pSocket) return ERROR_RTCP_NOCREATE;
    ZavLockGuard lock(m_tLock);
    TBuffer buf{kRtcpBufSize, reinterpret_cast<u8*>(m_pCustomBuf)};
    CreatePrivRtcpPacket(&buf, tItem);
    if (buf.m_dwLen && (tItem.m_byPrefixString == RTCP_SDES_PRIV_REQUEST || tItem.m_byPrefixString == RTCP_SDES_PRIV_ACK))
        HandOver(buf.m_pBuf, static_cast<s32>(buf.m_dwLen), PKT_MIDDLE_PRI_DATA);
    return 0;
}

u16 CZavRtcp::SendRtcpStatisReq(u8* pBuf, u16 wLen, u32, u16) {
    // A limit of 253 keeps the item length, wLen+2, within its octet; zero bytes of data are
    // allowed.
    if (!pBuf || wLen > kPrivMaxRequestData) return ERROR_RTCP_PARAM_NULL;
    TSdesPrivItem item{};
    item.m_byType = RTCP_SDES_PRIV;
    item.m_bylength = static_cast<u8>(wLen + 2);
    item.m_byPrefixLength = static_cast<u8>(wLen + 1);
    item.m_byPrefixString = RTCP_SDES_PRIV_REQUEST;
    memcpy(item.m_byaValueString, pBuf, wLen);
    // Without Create or a transport this returns 0 and sends nothing, unlike SendSdesPrivPacket,
    // which returns an error.
    if (!m_pCustomBuf || !m_pSocket) return 0;
    return SendSdesPrivPacket(item);
}

u16 CZavRtcp::SendRSQ(TRtcpSDESRSQ& tRSQ) {
    // Create must have run so the buffer exists. Without a transport nothing is sent, and 0 is
    // still returned.
    if (!m_pCustomBuf) return ERROR_RTCP_NOCREATE;
    ZavLockGuard lock(m_tLock);
    TBuffer buf{kRtcpBufSize, reinterpret_cast<u8*>(m_pCustomBuf)};
    CreateCustomRTCPPacket(&buf, tRSQ);
    if (m_pSocket && buf.m_dwLen)
        HandOver(buf.m_pBuf, static_cast<s32>(buf.m_dwLen), PKT_MIDDLE_PRI_DATA | PKT_FB_NONCOMPOUND);
    return 0;
}

}  // namespace zav
