// Legacy receiver payload admission: dispatch by payload type, the per-codec checks that
// admit a packet to the ring, and the RFC 2032 / 2190 / 2429 and H.264 header readers.
// Every reader checks the length before it reads: packets come straight from the peer.
#include <arpa/inet.h>
#include <string.h>

#include <new>

#include "source/common/vorl_byteorder.h"
#include "source/media/zav_impl/zav_common.h"
#include "source/media/zav_impl/zav_netrcv.h"

namespace zav {

namespace {

// Audio mode by payload type; -1 = no mode (the packet is refused).
s32 AudioModeOf(u8 t) {
    // Each admitted audio payload type gets one mode value; CheckG7xxPack stores it in
    // m_tAudioHeader and SendFrameAudio copies it into every frame header's audio mode. Any type
    // not listed gets -1, and CheckG7xxPack refuses the packet.
    switch (t) {
        case 0: return 6;
        case 4: return 7;
        case 5: return 13;
        case 8: return 5;
        case 9: return 10;
        case 15: return 9;
        case 18: return 11;
        case 98: return 12;
        case 99: return 11;
        case 102: return 14;
        case 103: return 15;
        default: return -1;
    }
}

u8 MapLegacyType(u8 t) {
    // Types 110 to 123 are rewritten through the table by their offset from 110, so 110 takes the
    // first entry and 123 the last. Every other type passes through unchanged. DealExtPayload
    // calls this only when an active payload type is set and the packet's type does not match it.
    static const u8 kMap[14] = {8, 0, 2, 9, 4, 15, 18, 13, 31, 33, 34, 98, 5, 99};
    return (t >= 110 && t <= 123) ? kMap[t - 110] : t;
}

// Upper bound on a whole H.261 packet, header included; CheckH26XPack also refuses packets of 4
// bytes or fewer.
constexpr u32 kMaxH261Payload = 8192;
// Large enough for any parameter set this reader looks at; longer units are cut.
constexpr u32 kPsBufLen = 2048;

}  // namespace

// The one SPS reader of the legacy stack, shared with the sender.
BOOL32 CZavNetRcv::DecodeH264SPS(TBitStream* s, TH264SPS* sps, TZavH264Header* h) { return zav::DecodeH264SPS(s, sps, h); }

// On a stream's first packet this sets m_bAudio in AdmitToStream. In DealRtpPacket it decides
// whether the arrival tick is read and the silence reset applies. DealExtPayload uses it to refuse
// audio types on a video receiver.
BOOL32 CZavNetRcv::IsAudioPayLoad(u8 t) {
    switch (t) {
        case 0: case 2: case 4: case 5: case 8: case 9: case 13: case 15: case 18: case 96: case 98: case 99:
        case 102: case 103:
            return TRUE;
        default:
            return FALSE;
    }
}

BOOL32 CZavNetRcv::IsVideoPayLoad(u8 t) {
    // Types 100 (data) and 107 (FEC) are neither audio nor video, so DealExtPayload's kind checks
    // pass them on either kind of receiver.
    return t == 31 || t == 33 || t == 34 || t == 97 || t == 101 || t == 105 || t == 106;
}

// Reads the 4-byte RFC 2032 header as one big-endian word, with fields taken from the top bit
// down. The caller must supply at least 4 readable bytes; CheckH26XPack requires more than 4. For
// example, a first byte of 0xE0 gives sBit 7 and eBit 0.
void CZavNetRcv::ParasH261Head(const u8* pBuf, u32* pdwHeaderLen, TH261Header* h) {
    // With a null argument, *pdwHeaderLen is left as the caller set it; CheckH26XPack starts it at
    // 0.
    if (!pBuf || !pdwHeaderLen || !h) return;
    const u32 w = vorl_get_be32(pBuf);
    h->sBit = (w >> 29) & 7;
    h->eBit = (w >> 26) & 7;
    h->i = (w >> 25) & 1;
    h->v = (w >> 24) & 1;
    h->gobN = (w >> 20) & 0xF;
    h->mbaP = (w >> 15) & 0x1F;
    h->quant = (w >> 10) & 0x1F;
    h->hMvd = (w >> 5) & 0x1F;
    h->vMvd = w & 0x1F;
    *pdwHeaderLen = 4;
}

// Reads the RFC 2190 header's first word big-endian. F and P pick the header length: mode A (F=0)
// is 4 bytes, mode B (F=1, P=0) is 8, and mode C (F=1, P=1) is 12. Only mode A's remaining fields
// are decoded; the reset above zeroes them for the other modes.
void CZavNetRcv::ParasH263Head(const u8* pBuf, u32* pdwHeaderLen, TH263Header* h) {
    if (!pBuf || !pdwHeaderLen || !h) return;
    const u32 w = vorl_get_be32(pBuf);
    *h = TH263Header{};
    h->f = (w >> 31) & 1;
    h->p = (w >> 30) & 1;
    h->sBit = (w >> 27) & 7;
    h->eBit = (w >> 24) & 7;
    h->src = (w >> 21) & 7;
    // F=0 with P=1 matches neither branch, so the length keeps the caller's 0 and CheckH26XPack
    // refuses the packet. For example, a first byte of 0x80 is F=1, P=0, giving an 8-byte header.
    if (h->f == 0 && h->p == 0) {
        h->i = (w >> 20) & 1;
        h->u = (w >> 19) & 1;
        h->s = (w >> 18) & 1;
        h->a = (w >> 17) & 1;
        h->r = (w >> 13) & 0xF;
        h->dbq = (w >> 11) & 3;
        h->trb = (w >> 8) & 7;
        h->tr = w & 0xFF;
        *pdwHeaderLen = 4;
    } else if (h->f == 1) {
        *pdwHeaderLen = h->p ? 12 : 8;
    }
}

void CZavNetRcv::ParasH263PlusHead(const u8* pBuf, u32* pdwHeaderLen, TH263PlusHeader* h) {
    if (!pBuf || !pdwHeaderLen || !h) return;
    // The first two bytes are read big-endian. The header length becomes 2 only when the shared
    // parser accepts the word; otherwise it stays at the caller's 0, which sends CheckH26XPack
    // down its RFC 2190 retry.
    if (zav::ParasH263PlusHead(static_cast<u16>((pBuf[0] << 8) | pBuf[1]), h)) *pdwHeaderLen = 2;
}

// Works on one NAL unit; its type is the low 5 bits of the first byte. It returns FALSE only for
// null or too-short input, or when the parameter-set decoder fails. Every other type, including
// ones it does not parse, is accepted as is.
BOOL32 CZavNetRcv::ParseH264Head(const u8* pBuf, s32 nSize, TZavH264Header* h) {
    if (!pBuf || nSize < 2 || !h) return FALSE;
    const u8 type = pBuf[0] & 0x1F;
    // A fragmentation unit is accepted without reading anything past its first byte, so no
    // key-frame flag is set from it here.
    if (type == 28) return TRUE;
    if (type == 1 || type == 5) {
        u8 copy[64] = {};
        // At most 64 bytes after the NAL header byte are copied for the slice header's first part.
        // For example, a 10-byte unit gives n = 9.
        const s32 n = nSize - 1 < static_cast<s32>(sizeof(copy)) ? nSize - 1 : static_cast<s32>(sizeof(copy));
        memcpy(copy, pBuf + 1, static_cast<size_t>(n));
        TBitStream s;
        stdh264_bs_init(&s, copy, n);
        Tstdh264Dec_SliceHeaderData slice{};
        stdh264_FirstPartOfSliceHeader(&s, &slice);
        // This only ever sets the flag. CheckH26XPack clears it before each call, so the flag
        // describes the current packet alone.
        if (slice.slice_type == I_SLICE) h->m_bIsKeyFrame = TRUE;
        return TRUE;
    }
    if (type != 7 && type != 8) return TRUE;
    // Parameter sets are read from a zero-filled copy with emulation-prevention bytes
    // removed, never in place: the received packet stays unchanged.
    u8 buf[kPsBufLen] = {};
    // Units longer than kPsBufLen after their header byte are cut to that length.
    const u32 len = static_cast<u32>(nSize) - 1 < kPsBufLen ? static_cast<u32>(nSize) - 1 : kPsBufLen;
    const u8* src = pBuf + 1;
    u32 out = 0;
    u32 zeros = 0;
    for (u32 i = 0; i < len; ++i) {
        const u8 b = src[i];
        // Emulation-prevention removal drops a 0x03 that follows two zero bytes, then restarts the
        // zero count. The first four bytes after the header are copied as they are and never
        // counted as zeros. For example, 00 00 03 at positions 4 to 6 loses the 03.
        if (i >= 4 && zeros >= 2 && b == 0x03) {
            zeros = 0;
            continue;
        }
        zeros = (b == 0 && i >= 4) ? zeros + 1 : 0;
        buf[out++] = b;
    }
    // The reader is given at least 128 bytes. The buffer is zero-filled and kPsBufLen is larger
    // than 128, so a short parameter set reads zeros past its end, inside the buffer.
    const s32 parseLen = out < 128 ? 128 : static_cast<s32>(out);
    TBitStream s;
    stdh264_bs_init(&s, buf, parseLen);
    if (type == 7) {
        // One instance per thread, not on the stack. It is reset on each call, so nothing from an
        // earlier parameter set carries into this decode.
        static thread_local TH264SPS sps;
        sps = TH264SPS{};
        return CZavNetRcv::DecodeH264SPS(&s, &sps, h);
    }
    static thread_local TH264PPS pps;
    pps = TH264PPS{};
    return DecodeH264PPS(&s, &pps, h);
}

BOOL32 CZavNetRcv::DealExtPayload(TRtpPack* p) {
    // With an active payload type, a packet whose type matches it, or any packet when it is 255,
    // is renamed to the real type; any other type goes through MapLegacyType. The result is then
    // checked against the receiver's kind from m_bAudio.
    if (m_byRmtActivePT != 0) {
        if (m_byRmtActivePT == 255 || m_byRmtActivePT == p->m_byPayload)
            p->m_byPayload = m_byRealPT;
        else
            p->m_byPayload = MapLegacyType(p->m_byPayload);
        if (m_bAudio && IsVideoPayLoad(p->m_byPayload)) return FALSE;
        if (!m_bAudio && IsAudioPayLoad(p->m_byPayload)) return FALSE;
    }
    // TRUE means the packet was dispatched, even when the handler's check then drops it; FALSE is
    // returned only for a refused kind or an unknown type.
    switch (p->m_byPayload) {
        case 0: case 4: case 5: case 8: case 9: case 15: case 18: case 98: case 99: case 102: case 103:
            DealG7xx(p);
            return TRUE;
        case 31:
            DealH261(p);
            return TRUE;
        case 33: case 97:
            DealMpg4(p);
            return TRUE;
        case 34:
            DealH263(p);
            return TRUE;
        case 96:
            DealMp3(p);
            return TRUE;
        case 100:
            DealDataPayload(p);
            return TRUE;
        case 101:
            DealH263Plus(p);
            return TRUE;
        case 105:
            // Type 105 is renamed 106 before admission, so the stream key, the checks and the
            // assembly all see one H.264 type.
            p->m_byPayload = 106;
            DealH264(p);
            return TRUE;
        case 106:
            DealH264(p);
            return TRUE;
        case 107:
            DealFec(p);
            return TRUE;
        default:
            return FALSE;
    }
}

BOOL32 CZavNetRcv::DealStdPayload(TRtpPack* p) {
    // Static types only: no renaming, no media-kind check, and none of the dynamic or FEC types.
    switch (p->m_byPayload) {
        case 0: case 4: case 5: case 8: case 9: case 15: case 18:
            DealG7xx(p);
            return TRUE;
        case 31:
            DealH261(p);
            return TRUE;
        case 33:
            DealMpg4(p);
            return TRUE;
        case 34:
            DealH263(p);
            return TRUE;
        default:
            return FALSE;
    }
}

BOOL32 CZavNetRcv::CheckG7xxPack(TRtpPack* p) {
    // A missing payload, or one outside 1 to g_dwUdpMaxPackLen bytes, counts as a lost packet. The
    // mode and size refusals below are not counted.
    if (p->m_nRealSize < 1 || p->m_nRealSize > static_cast<s32>(g_dwUdpMaxPackLen) || !p->m_pRealData) {
        m_tRcvStatistics.m_dwPackLose++;
        if (Flag(enLogFlag_Recv_LostPacket))
            ZavPrintf("[CZavNetRcv::CheckG7xxPack] m_nRealSize Exception, m_byPayload=%d, m_nRealSize=%d . sn=%d, ts=%d, ssrc=%d \n",
                      p->m_byPayload, p->m_nRealSize, p->m_wSequence, p->m_dwTimeStamp, p->m_dwSSRC);
        return FALSE;
    }
    const s32 mode = AudioModeOf(p->m_byPayload);
    if (mode < 0) return FALSE;
    // Type 4 is admitted only at exactly 4, 20 or 24 bytes.
    if (p->m_byPayload == 4 && p->m_nRealSize != 4 && p->m_nRealSize != 20 && p->m_nRealSize != 24) {
        if (Flag(enLogFlag_Recv_LostPacket))
            ZavPrintf("[CZavNetRcv::CheckG7xxPack] MEDIA_TYPE_G7231 m_nRealSize Exception, m_nRealSize=%d . sn=%d, ts=%d, ssrc=%d \n",
                      p->m_nRealSize, p->m_wSequence, p->m_dwTimeStamp, p->m_dwSSRC);
        return FALSE;
    }
    // One mode for the whole receiver: the last admitted packet's mode is the one every later
    // delivered audio frame carries.
    m_tAudioHeader.m_nMode = mode;
    return TRUE;
}

// Count and index are single bytes the peer chooses: index 0, an index above the count,
// or either at 128 or more is refused (they index per-frame tables).
static bool CountIndexValid(u8 count, u8 index) { return index != 0 && count < 128 && index < 128 && index <= count; }

BOOL32 CZavNetRcv::CheckMp3Pack(TRtpPack* p) {
    // Exactly one extension word is required, and its bytes give count, index and mode. For
    // example, count 3 with index 1 is admitted, while index 0 or index 4 is refused and counted
    // as lost.
    const bool ok = p->m_pRealData && p->m_nRealSize >= 1 && p->m_nRealSize <= static_cast<s32>(g_dwUdpMaxExtendPackLen) &&
                    p->m_nExSize == 1 && p->m_pExData && CountIndexValid(p->m_pExData[0], p->m_pExData[1]);
    if (!ok) {
        m_tRcvStatistics.m_dwPackLose++;
        return FALSE;
    }
    m_tAudioHeader.m_byPackNum = p->m_pExData[0];
    m_tAudioHeader.m_byIndex = p->m_pExData[1];
    m_tAudioHeader.m_nMode = p->m_pExData[2];
    return TRUE;
}

BOOL32 CZavNetRcv::CheckMpg4Pack(TRtpPack* p) {
    // A marked packet must carry three extension words and any other packet one; the payload is
    // limited to 1460 bytes. InsertMpegPacket later reads count and index straight from the
    // extension again.
    const s32 words = p->m_byMark ? 3 : 1;
    const bool ok = p->m_pRealData && p->m_nRealSize >= 1 && p->m_nRealSize <= 1460 && p->m_nExSize == words &&
                    p->m_pExData && CountIndexValid(p->m_pExData[0], p->m_pExData[1]);
    if (!ok) {
        m_tRcvStatistics.m_dwPackLose++;
        return FALSE;
    }
    m_tAudioHeader.m_byPackNum = p->m_pExData[0];
    m_tAudioHeader.m_byIndex = p->m_pExData[1];
    return TRUE;
}

// Checks one video packet by type and leaves its header length in m_dwLastHeaderLen. DealH261,
// DealH263 and DealH263Plus pass that length on as the bytes to strip. H.264 keeps a header length
// of 0, so its NAL header stays in the payload.
BOOL32 CZavNetRcv::CheckH26XPack(TRtpPack* p) {
    if (!p->m_pRealData || p->m_nRealSize < 1) return FALSE;
    const u32 size = static_cast<u32>(p->m_nRealSize);
    u32 hdr = 0;
    switch (p->m_byPayload) {
        case 31: {
            // A payload shorter than its header, or beyond the frame limit, is refused.
            if (size <= 4 || size > kMaxH261Payload) {
                if (Flag(enLogFlag_Recv_LostPacket))
                    ZavPrintf("[CheckH26XPack] h.261 size %u refused . sn=%d\n", size, p->m_wSequence);
                return FALSE;
            }
            TH261Header h{};
            ParasH261Head(p->m_pRealData, &hdr, &h);
            break;
        }
        case 34: {
            if (size < 4) return FALSE;
            TH263Header h{};
            ParasH263Head(p->m_pRealData, &hdr, &h);
            // The header must leave at least one payload byte. For example, an 8-byte packet with
            // a mode B header is refused.
            if (hdr == 0 || size <= hdr) return FALSE;
            break;
        }
        case 101: {
            // H.263+ packets are refused until the frame buffer exists.
            if (!m_pFrameBuf || size <= 2) return FALSE;
            TH263PlusHeader h{};
            ParasH263PlusHead(p->m_pRealData, &hdr, &h);
            // When the 2-byte H.263+ header is not accepted, the packet is retried as RFC 2190 and
            // retyped 34. The stream key includes the type, so a stream that was 101 is reset by
            // AdmitToStream when this happens.
            if (hdr == 0) {
                if (Flag(enLogFlag_Recv_LostPacket))
                    ZavPrintf("[CheckH26XPack] h.263+ dwHeaderLen:%d, Not A&B&C MODE  ,Test As 263 . sn=%d, ts=%d, ssrc=%d \n",
                              hdr, p->m_wSequence, p->m_dwTimeStamp, p->m_dwSSRC);
                TH263Header h263{};
                if (size < 4) return FALSE;
                ParasH263Head(p->m_pRealData, &hdr, &h263);
                if (hdr == 0 || size <= hdr) return FALSE;
                p->m_byPayload = 34;
            }
            break;
        }
        case 106: {
            // With marker dependence off, markers are cleared, so frame ends come only from
            // timestamp changes in UpdateFrameNum and ProcessCurrentFrame.
            if (!m_bH264DependMark) p->m_byMark = 0;
            m_tH264Header.m_bIsKeyFrame = FALSE;
            // The SSRC is compared before AdmitToStream records the new one. On a change the
            // header is cleared, so size and parameter-set validity from the old stream do not
            // reach InsertPacket's slot header.
            if (p->m_dwSSRC != m_tLastInfo.m_dwSSRC) {
                m_tH264Header = TZavH264Header{};
                if (Flag(enLogFlag_Recv_LostPacket)) ZavPrintf("[CheckH26XPack] Parse h.264 Head ssrc change. reset 264head\n");
            }
            if (!ParseH264Head(p->m_pRealData, p->m_nRealSize, &m_tH264Header)) {
                if (Flag(enLogFlag_Recv_LostPacket))
                    ZavPrintf("[CheckH26xPack] Parse h.264 Head Error . sn=%d, ts=%d, ssrc=%d \n", p->m_wSequence,
                              p->m_dwTimeStamp, p->m_dwSSRC);
                return FALSE;
            }
            break;
        }
        default:
            return FALSE;
    }
    m_dwLastHeaderLen = hdr;
    return TRUE;
}

void CZavNetRcv::AdmitLocked(TRtpPack* p, u32 dwHeaderLen) {
    // The lock covers the whole ring intake, including any frame callbacks it makes. The payload
    // checks run before it, without the lock, and write m_tAudioHeader, m_tH264Header and
    // m_dwLastHeaderLen.
    ZavLockGuard lock(m_tLock);
    DealRtpPacket(p, dwHeaderLen);
}

void CZavNetRcv::DealG7xx(TRtpPack* p) {
    if (CheckG7xxPack(p)) AdmitLocked(p, 0);
}
void CZavNetRcv::DealMp3(TRtpPack* p) {
    if (CheckMp3Pack(p)) AdmitLocked(p, 0);
}
void CZavNetRcv::DealMpg4(TRtpPack* p) {
    if (CheckMpg4Pack(p)) AdmitLocked(p, 0);
}
void CZavNetRcv::DealH261(TRtpPack* p) {
    // m_dwLastHeaderLen was set by CheckH26XPack for this same packet just before.
    if (CheckH26XPack(p)) AdmitLocked(p, m_dwLastHeaderLen);
}
void CZavNetRcv::DealH263(TRtpPack* p) {
    p->m_byPayload = 34;
    if (CheckH26XPack(p)) AdmitLocked(p, m_dwLastHeaderLen);
}
void CZavNetRcv::DealH263Plus(TRtpPack* p) {
    if (CheckH26XPack(p)) AdmitLocked(p, m_dwLastHeaderLen);
}
void CZavNetRcv::DealH264(TRtpPack* p) {
    if (CheckH26XPack(p)) AdmitLocked(p, 0);
}
// Data packets bypass the ring: each is a frame, handed on without a copy.
void CZavNetRcv::DealDataPayload(TRtpPack* p) {
    // An empty data packet is ignored completely: no counter and no last-packet field changes.
    if (!p->m_pRealData || p->m_nRealSize <= 0) return;
    // An SSRC or type change bumps the frame ID once more on top of the per-frame increment below.
    // On the same SSRC, a sequence not above the last one counts as an index error; sequence 0 is
    // exempt.
    if (p->m_dwSSRC == m_tLastInfo.m_dwSSRC) {
        if (p->m_byPayload != m_tLastInfo.m_byMediaType) m_FrmHdr.m_dwFrameID++;
        if (p->m_wSequence != 0 && p->m_wSequence <= m_tLastInfo.m_wSeq) m_tRcvStatistics.m_dwPackIndexError++;
    } else {
        m_FrmHdr.m_dwFrameID++;
    }
    m_FrmHdr.m_dwFrameID++;
    m_FrmHdr.m_byMediaType = 100;
    m_FrmHdr.m_pData = p->m_pRealData;
    m_FrmHdr.m_dwPreBufSize = 0;
    m_FrmHdr.m_dwDataSize = static_cast<u32>(p->m_nRealSize);
    m_FrmHdr.m_dwTimeStamp = p->m_dwTimeStamp;
    m_FrmHdr.m_dwSSRC = p->m_dwSSRC;
    m_tRcvStatus.m_dwFrameID = m_FrmHdr.m_dwFrameID;
    m_tRcvStatistics.m_dwFrameNum++;
    // Counters and the frame ID advance whether or not the callback runs; it is called only while
    // receiving is started and a handler is set.
    if (m_bRcvStart && m_pFrameCallBackHandler) {
        if (Flag(enLogFlag_Recv_CallBackAud))
            ZavPrintf("[DealDataPayload] FRAME Info:m_byMediaType=%d, m_dwTimeStamp=%d, m_dwFrameID=%d, m_dwDataSize=%d, m_byAudioMode=%d   \n",
                      m_FrmHdr.m_byMediaType, m_FrmHdr.m_dwTimeStamp, m_FrmHdr.m_dwFrameID, m_FrmHdr.m_dwDataSize,
                      m_FrmHdr.m_byAudioMode);
        m_pFrameCallBackHandler(&m_FrmHdr, m_pContext);
    }
    m_tLastInfo.m_dwSSRC = p->m_dwSSRC;
    m_tLastInfo.m_wSeq = p->m_wSequence;
    // Recording type 100 as the stream's type means the next ring packet differs in type, so
    // AdmitToStream resets the ring before taking it.
    m_tLastInfo.m_byMediaType = p->m_byPayload;
    m_tLastInfo.m_dwTimeStamp = p->m_dwTimeStamp;
    m_tLastInfo.m_byMark = p->m_byMark;
    m_dwAdmitted++;
}

void CZavNetRcv::ResetAllPackets() {
    if (Flag(enLogFlag_Recv_Create))
        ZavPrintf("[PayLoad: %d] Block Buff, FreeBlocks:%u, MinFreeBlocks:%u\n", m_tLastInfo.m_byMediaType,
                  m_cListBuffMgr.GetFreeBlocks(), m_cListBuffMgr.GetMinFreeBlocks());
    // EmptyRing is followed by a bump of both frame IDs, so consumers see a discontinuity.
    // Clearing m_wLastSn stops the next frame's first SN being compared against the old stream's
    // last delivered one.
    EmptyRing();
    m_FrmHdr.m_dwFrameID++;
    m_tRcvStatus.m_dwFrameID++;
    m_nSSRCErrCount = m_nSNErrCount = 0;
    m_dwFrameTime = 0;
    m_nMP4PackLen = 0;
    m_wLastSn = 0xFFFFFFFF;
    if (m_bFecStream) FecResetAllPackets();
    ClearMorvekPara();
}

void CZavNetRcv::SetRSPoints(const TPacketInfo& t) {
    // All three resend check points restart at this slot's sequence and timestamp.
    for (auto& p : m_wRSPoint) p = TRSPoint{t.m_wSN, t.m_dwTS};
}

// The payload pool follows the stream: one large block per MPEG frame, one 1500-byte
// block per FEC packet, small blocks otherwise. The ring is empty when this runs, so no
// chain is held. False: the FEC stream could not be set up (the change is not recorded).
bool CZavNetRcv::RecreatePoolFor(u8 t) {
    if (t == 33 || t == 97) {
        // MPEG blocks are rebuilt only when the current ones are smaller than 0x20000 bytes. With
        // repeat send and a reject span of at least 300 ms, the count is span / 40 with the span
        // capped at 2000. For example, 1000 ms gives 25 blocks and 2000 ms or more gives 50;
        // otherwise 7 blocks are used.
        if (m_cListBuffMgr.GetBlockSize() <= 0x1FFFF) {
            u32 blocks = kRcvMpegBlocks;
            if (m_bRepeatSend && m_tRSParam.m_wRejectTimeSpan >= 300)
                blocks = (m_tRSParam.m_wRejectTimeSpan < 2000 ? m_tRSParam.m_wRejectTimeSpan : 2000) / 40u;
            m_cListBuffMgr.Create(kRcvMpegBlockSize, blocks);  // prints its own failure; packets then find no room
        }
        return true;
    }
    if (t == kFecPayloadType) {
        // Every chain of the FEC ring goes back before its pool is carved again.
        if (m_atFecPackets) FecResetAllPackets();
        // A pool already carved at the FEC block size is kept; otherwise it is recreated with one
        // block per ring slot.
        if (m_cListBuffMgr.GetBlockSize() != kRcvFecBlockSize &&
            !m_cListBuffMgr.Create(kRcvFecBlockSize, static_cast<u32>(m_nPacketBuffNum)))
            return false;
        if (!m_cListBuffFrmMgr.Create(kRcvFecBlockSize, kRcvFecRingLen)) {
            ZavPrintf("[create fec frame buf fail]\n");
            return false;
        }
        if (!m_atFecPackets) {
            m_atFecPackets = new (std::nothrow) TPacketInfo[kRcvFecRingLen]();
            if (!m_atFecPackets) {
                ZavPrintf("[]malloc m_atfecpackets fail\n");
                return false;
            }
        }
        // m_bFecStream is set last, only after both pools and the FEC ring exist. AdmitToStream
        // cleared it before the call, so any failure leaves a plain stream.
        m_nCurFecFrameStartPos = -1;
        m_nFecSNErrCount = 0;
        m_nBuffFecFrameNum = 0;
        m_bFecStream = TRUE;
        return true;
    }
    // m_bAudio still holds the previous stream's kind here; AdmitToStream updates it only after
    // this call. The pool is only ever shrunk: blocks already at or below the size stay as they
    // are.
    const u32 block = m_bAudio ? 256 : 512;
    if (m_cListBuffMgr.GetBlockSize() > block) m_cListBuffMgr.ReBuild(block);
    return true;
}

u64 CZavNetRcv::SilenceMs() const {
    // Unsigned tick subtraction stays correct across a counter wrap, and a zero clock rate is
    // taken as 1000. For example, 150 ticks at 100 per second give 1500 ms. m_dwNowTick is
    // refreshed only for audio packets.
    const u32 clk = ZavClkRateGet();
    return static_cast<u64>(m_dwNowTick - m_tLastInfo.m_dwLastRcvTick) * 1000 / (clk ? clk : 1000);
}

// Stream change and distance rules; false = the packet is dropped.
bool CZavNetRcv::AdmitToStream(TRtpPack* p) {
    const s32 n = m_nPacketBuffNum;
    // The stream key is SSRC plus payload type. If the pool cannot be set up, the packet is
    // dropped and m_tLastInfo keeps the old key, so the next packet of the new stream tries again.
    if (p->m_dwSSRC != m_tLastInfo.m_dwSSRC || p->m_byPayload != m_tLastInfo.m_byMediaType) {
        m_bFecStream = FALSE;
        ResetAllPackets();
        if (!RecreatePoolFor(p->m_byPayload)) return false;
        if (Flag(enLogFlag_Recv_LostPacket))
            ZavPrintf("this:0x%x SSRC(%u) Payload(%u) -> SSRC(%u) Payload(%u)\n",
                      static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)), m_tLastInfo.m_dwSSRC,
                      m_tLastInfo.m_byMediaType, p->m_dwSSRC, p->m_byPayload);
        m_tLastInfo.m_dwSSRC = p->m_dwSSRC;
        m_tLastInfo.m_byMediaType = p->m_byPayload;
        m_bFirstPacket = TRUE;
    } else if (m_nCurFrameStartPos >= 0) {
        const TPacketInfo& cur = m_atPackets[m_nCurFrameStartPos];
        // Distance runs forward from the frame's first packet, modulo 65536. A packet with the
        // start's timestamp that lies behind it is measured backwards instead. For example, with
        // the start at SN 100, SN 98 of the same frame gives d = 2, not 65534.
        const u16 fwd = static_cast<u16>(p->m_wSequence - cur.m_wSN);
        const u16 d = (p->m_dwTimeStamp == cur.m_dwTS && (fwd & 0x8000)) ? static_cast<u16>(cur.m_wSN - p->m_wSequence) : fwd;
        // Anything within 2n sequence numbers behind the start is old and dropped; with n = 256
        // that is d above 65023. After more than 100 old packets in a row, the ring is reset. A
        // jump ahead of more than n but short of that band resets the ring, and the packet is
        // still taken.
        if (d > 65535 - 2 * n) {
            if (Flag(enLogFlag_Recv_TsCheck))
                ZavPrintf("[PayLoad: %d] Old packet not insert: CurSN=%d, CurTS=%u, ThisSN=%u, ThisTS=%u\n",
                          p->m_byPayload, cur.m_wSN, cur.m_dwTS, p->m_wSequence, p->m_dwTimeStamp);
            if (++m_nSNErrCount > 100) {
                ZavPrintf("[PayLoad: %d] Continue SN Error count=100, Reset recv buff. SN=%d, CurSN=%u\n", p->m_byPayload,
                          p->m_wSequence, cur.m_wSN);
                ResetAllPackets();
            }
            return false;
        }
        if (d > n) {
            if (Flag(enLogFlag_Recv_LostPacket))
                ZavPrintf("[PayLoad: %d] immense sn gap packet, Reset recv buff: CurSN=%u, CurTS=%u, ThisSN=%u, ThisTS=%u\n",
                          p->m_byPayload, cur.m_wSN, cur.m_dwTS, p->m_wSequence, p->m_dwTimeStamp);
            ResetAllPackets();
        } else {
            // After more than one second without packets, an audio stream's ring is reset, but the
            // packet itself is still admitted.
            if (IsAudioPayLoad(m_tLastInfo.m_byMediaType) && SilenceMs() > 1000) {
                if (Flag(enLogFlag_Recv_LostPacket))
                    ZavPrintf("[PayLoad: %d] dwRcvSpanTime > 1000ms, Reset recv buff: CurSN=%u, CurTS=%u, ThisSN=%u, ThisTS=%u\n",
                              p->m_byPayload, cur.m_wSN, cur.m_dwTS, p->m_wSequence, p->m_dwTimeStamp);
                ResetAllPackets();
            }
            m_nSNErrCount = 0;
        }
    }
    m_nSSRCErrCount = 0;
    // With no frame in progress, no earlier packet can be old, so the old-packet count starts
    // over.
    if (m_nCurFrameStartPos < 0) m_nSNErrCount = 0;
    if (m_bFirstPacket) {
        m_bAudio = IsAudioPayLoad(p->m_byPayload);
        m_bFirstPacket = FALSE;
    }
    return true;
}

// A chain for the payload; a full pool forces the oldest frame out and is tried once more.
TListBuffBlock* CZavNetRcv::WriteOrForce(TRtpPack* p, const u8* pData, u32 dwLen) {
    // A forced pass delivers or drops the oldest frame and frees its chains, then the write is
    // tried once more. If it still fails, the result is null and InsertPacket refuses the packet.
    TListBuffBlock* chain = m_cListBuffMgr.WriteBuff(const_cast<u8*>(pData), dwLen);
    if (!chain) {
        if (Flag(enLogFlag_Recv_ErrorInfo)) ZavPrintf("[PayLoad: %d] Data Buff Full\n", p->m_byPayload);
        ProcessCurrentFrame(TRUE);
        chain = m_cListBuffMgr.WriteBuff(const_cast<u8*>(pData), dwLen);
    }
    if (!chain && Flag(enLogFlag_Recv_LostPacket))
        ZavPrintf("[PayLoad: %d] ERROR: ReAllocate Buff error. sn=%d, ts=%d, ssrc=%d \n", p->m_byPayload, p->m_wSequence,
                  p->m_dwTimeStamp, p->m_dwSSRC);
    return chain;
}

// MPEG: the frame is collected in one block on the slot of its last packet, each packet at
// (index - 1) x the first packet's length. Count and index were checked at admission.
s32 CZavNetRcv::InsertMpegPacket(TRtpPack* p, s32 pos) {
    // On success it returns the packet's own slot, which gets no block of its own: the frame's
    // data lives on the slot of its last packet.
    const s32 n = m_nPacketBuffNum;
    const u8 count = p->m_pExData[0];
    const u8 index = p->m_pExData[1];
    const u32 len = static_cast<u32>(p->m_nRealSize);
    // The target slot must stay inside the frame's own stretch of the ring.
    if (count - index >= n / 4) return -1;
    // The index-1 packet fixes the per-packet length, and every other non-last packet must match
    // it; only the last may differ. For example, a first length of 1400 puts index 3 at offset
    // 2800.
    if (static_cast<s32>(len) != m_nMP4PackLen && index != count) {
        if (index != 1) return -1;
        m_nMP4PackLen = static_cast<s32>(len);
    }
    // The slot of the frame's last packet. For example, slot 10 with count 5 and index 2 targets
    // slot 13.
    const s32 target = (pos + count - index) & (n - 1);
    TPacketInfo* t = &m_atPackets[target];
    if (!t->m_ptDataBuff) {
        t->m_ptDataBuff = m_cListBuffMgr.AllocOneBlock();
        if (!t->m_ptDataBuff) {
            if (Flag(enLogFlag_Recv_ErrorInfo))
                ZavPrintf("[PayLoad: %d] Data Buff Full, ProcessCurrentFrame(TRUE)\n", p->m_byPayload);
            ProcessCurrentFrame(TRUE);
            // If the forced pass has left this packet's own slot in use, the packet is not stored.
            if (m_atPackets[pos].m_bUsed) return -1;
            t->m_ptDataBuff = t->m_ptDataBuff ? t->m_ptDataBuff : m_cListBuffMgr.AllocOneBlock();
            if (!t->m_ptDataBuff) {
                if (Flag(enLogFlag_Recv_LostPacket))
                    ZavPrintf("[PayLoad: %d] ERROR: ReAllocate Buff error. sn=%d, ts=%d, ssrc=%d \n", p->m_byPayload,
                              p->m_wSequence, p->m_dwTimeStamp, p->m_dwSSRC);
                return -1;
            }
        }
    }
    // Computed in 64 bits, so index times length cannot wrap before the bound check.
    const u64 offset = static_cast<u64>(index - 1) * static_cast<u32>(m_nMP4PackLen);
    // Bounded by the block actually carved, not only by the nominal frame limit: the pool
    // keeps small blocks when the large ones could not be allocated.
    const u32 cap = m_cListBuffMgr.GetBlockSize() < kRcvMpegBlockSize ? m_cListBuffMgr.GetBlockSize() : kRcvMpegBlockSize;
    if (offset + len > cap) {
        ZavPrintf("[PayLoad: %d] Frame Len:%d > %d\n", p->m_byPayload, static_cast<s32>(offset + len), kRcvMpegBlockSize);
        return -1;
    }
    memcpy(t->m_ptDataBuff->GetBuffPtr() + offset, p->m_pRealData, len);
    // The used length ends at the furthest byte written: the same as the sum of the
    // lengths for a whole frame, and never past the block for a stale one.
    if (offset + len > t->m_ptDataBuff->m_dwRealLen) t->m_ptDataBuff->m_dwRealLen = static_cast<u32>(offset + len);
    return pos;
}

bool CZavNetRcv::PlaceInFrame(const TRtpPack* p, s32 pos, u32 dwHeaderLen, u32 dwLen) {
    // Payloads up to 1450 bytes only: with those the pool never runs full before the ring
    // forces a pass, so keeping them out of it changes no forced pass.
    if (p->m_byPayload != 34 || m_tLastInfo.m_byMediaType != 34 || m_bFecStream || !m_pFrameBuf || dwLen == 0 ||
        dwLen > 1450) {
        return false;
    }
    const s32 n = m_nPacketBuffNum;
    u32 written = 0;
    u8 join = 0;
    const TPacketInfo* last = m_nPlacedLast >= 0 && m_nPlacedLast < n ? &m_atPackets[m_nPlacedLast] : nullptr;
    // The run continues only while all of these hold: it is still the current frame's, and its
    // last slot holds the same unmarked packet in the frame buffer. This packet must also take the
    // next slot, the next sequence number and the same timestamp. It then resumes at the saved
    // length and EBIT.
    if (last && m_nPlacedStart == m_nCurFrameStartPos && last->m_bUsed && last->m_bInFrame &&
        last->m_wSN == m_wPlacedLastSN && !last->m_bMark && pos == ((m_nPlacedLast + 1) & (n - 1)) &&
        p->m_wSequence == static_cast<u16>(m_wPlacedLastSN + 1) && p->m_dwTimeStamp == last->m_dwTS) {
        written = m_dwPlacedWritten;
        join = m_byPlacedEbit;
    } else if (m_nCurFrameStartPos >= 0 && m_nCurFrameStartPos != pos) {
        return false;  // not in order from the frame's start: the pool and the assembly take it
    }
    bool tooLarge = false;
    // When AppendToFrame refuses the payload, nothing is written and the pool path stores the
    // packet.
    if (!AppendToFrame(written, nullptr, dwLen, join, tooLarge)) return false;
    // What the assembly does with this payload, done now: the same offset and joining.
    u8* const buf = m_pFrameBuf;
    // After a payload that ended with EBIT join, the next one starts on the last written byte. Its
    // top 8 - join bits are kept and its low join bits come from the new payload. For example,
    // join 3, an old byte of 0xA8 and a new first byte of 0x05 give 0xAD.
    const u32 at = join && written ? written - 1 : written;
    const u8 kept = at < written ? static_cast<u8>((0xFF << join) & buf[at]) : 0;
    ZavCopy(buf + at, p->m_pRealData + dwHeaderLen, dwLen);
    if (at < written) buf[at] = static_cast<u8>((buf[at] & (0xFF >> (8 - join))) + kept);
    TPacketInfo& slot = m_atPackets[pos];
    // The slot records its own bytes' position and length, so UnplaceFromFrame can later copy
    // exactly this payload back out.
    slot.m_dwFrameAt = at;
    slot.m_dwFrameLen = dwLen;
    if (written == 0) m_nPlacedStart = pos;
    m_nPlacedLast = pos;
    m_wPlacedLastSN = p->m_wSequence;
    m_dwPlacedWritten = at + dwLen;
    m_byPlacedEbit = static_cast<u8>(p->m_pRealData[0] & 7);  // EBIT in every RFC 2190 mode
    return true;
}

void CZavNetRcv::UnplaceFromFrame() {
    // Walks at most n slots from the run's start to its last slot, moving each placed payload from
    // the frame buffer into the pool. The run markers are cleared even when they were out of
    // range.
    const s32 n = m_nPacketBuffNum;
    if (m_nPlacedStart >= 0 && m_nPlacedStart < n && m_nPlacedLast >= 0 && m_nPlacedLast < n) {
        for (s32 k = m_nPlacedStart, i = 0; i < n; k = (k + 1) & (n - 1), ++i) {
            TPacketInfo& slot = m_atPackets[k];
            if (slot.m_bUsed && slot.m_bInFrame) {
                // The joined byte now holds the bits of both payloads; the assembly takes
                // from each only its own, so the frame comes out the same.
                slot.m_ptDataBuff = m_cListBuffMgr.WriteBuff(m_pFrameBuf + slot.m_dwFrameAt, slot.m_dwFrameLen);
                slot.m_bInFrame = FALSE;
                // A payload that finds no pool room is dropped from its slot, so the assembly sees
                // that packet as lost.
                if (!slot.m_ptDataBuff) slot.m_bUsed = FALSE;  // no room: the frame misses it
            }
            if (k == m_nPlacedLast) break;
        }
    }
    m_nPlacedStart = m_nPlacedLast = -1;
}

s32 CZavNetRcv::InsertPacket(TRtpPack* p, u32 dwHeaderLen) {
    // The slot is the sequence number masked by ring size - 1, so the ring size must be a power of
    // two. For example, n = 256 puts SN 1000 in slot 232.
    const s32 pos = static_cast<s32>(p->m_wSequence & static_cast<u32>(m_nPacketBuffNum - 1));
    // An occupied slot holds either a duplicate or a packet n sequence numbers away; both are
    // refused, and only the second kind is logged.
    if (m_atPackets[pos].m_bUsed) {
        if ((Flag(enLogFlag_Recv_RepeatPack)) && m_atPackets[pos].m_wSN != p->m_wSequence)
            ZavPrintf("[PayLoad: %d]InsertPacket 7 error. Pos %d Used sn:%u(%u)\n", p->m_byPayload, pos,
                      m_atPackets[pos].m_wSN, p->m_wSequence);
        return -1;
    }
    // The header must fit both inside the packet and in the 16-byte slot copy; the 12-byte mode C
    // header fits.
    if (dwHeaderLen > static_cast<u32>(p->m_nRealSize) || dwHeaderLen > sizeof(m_atPackets[pos].m_abyHeader)) return -1;
    const u8 type = p->m_byPayload;
    // The payload goes into the pool first: a forced pass on a full pool may rewrite slots.
    if (type == 33 || type == 97) {
        if (!p->m_pExData || p->m_nExSize < 1 || InsertMpegPacket(p, pos) < 0) return -1;
    } else if (type == kFecPayloadType) {
        TListBuffBlock* b = m_cListBuffMgr.AllocOneBlock();
        if (!b) {
            if (Flag(enLogFlag_Recv_ErrorInfo)) ZavPrintf("[InsertPacket][PayLoad: %d] Data Buff Full\n", type);
            ProcessCurrentFrame(TRUE);
            b = m_cListBuffMgr.AllocOneBlock();
        }
        // A FEC packet larger than one block is refused, and its block goes back to the pool.
        if (!b || static_cast<u32>(p->m_nRealSize) > m_cListBuffMgr.GetBlockSize()) {
            if (b) m_cListBuffMgr.FreeBuff(b);
            return -1;
        }
        memcpy(b->GetBuffPtr(), p->m_pRealData, static_cast<size_t>(p->m_nRealSize));
        b->m_dwRealLen = static_cast<u32>(p->m_nRealSize);
        m_atPackets[pos].m_ptDataBuff = b;
    } else {
        // The codec header is stripped from the stored payload. A zero-length payload keeps its
        // slot with no chain, and a chain left from earlier is freed before it is replaced.
        const u32 len = static_cast<u32>(p->m_nRealSize) - dwHeaderLen;
        const bool placed = PlaceInFrame(p, pos, dwHeaderLen, len);
        TListBuffBlock* chain = len && !placed ? WriteOrForce(p, p->m_pRealData + dwHeaderLen, len) : nullptr;
        if (len && !placed && !chain) return -1;
        if (m_atPackets[pos].m_ptDataBuff) m_cListBuffMgr.FreeBuff(m_atPackets[pos].m_ptDataBuff);
        m_atPackets[pos].m_ptDataBuff = chain;
        m_atPackets[pos].m_bInFrame = placed ? TRUE : FALSE;
    }
    TPacketInfo& slot = m_atPackets[pos];
    memset(slot.m_abyHeader, 0, sizeof(slot.m_abyHeader));
    // MPEG slots keep the extension words, whose first two bytes (count and index)
    // ProcessCurrentFrame reads. Other codecs keep their raw header.
    if (type == 33 || type == 97) {
        const size_t ext = 4u * static_cast<u32>(p->m_nExSize);
        if (ext <= sizeof(slot.m_abyHeader)) memcpy(slot.m_abyHeader, p->m_pExData, ext);
    } else if (dwHeaderLen) {
        memcpy(slot.m_abyHeader, p->m_pRealData, dwHeaderLen);
    }
    slot.m_bKeyFrame = FALSE;
    // For H.264, the slot header instead holds width, height, PPS and SPS validity in host byte
    // order, plus the key-frame flag from this packet's parse.
    if (type == 106) {
        const u16 w = m_tH264Header.m_wWidth, h = m_tH264Header.m_wHeight;
        const u32 pps = static_cast<u32>(m_tH264Header.m_bIsValidPPS), sps = static_cast<u32>(m_tH264Header.m_bIsValidSPS);
        memcpy(slot.m_abyHeader, &w, 2);
        memcpy(slot.m_abyHeader + 2, &h, 2);
        memcpy(slot.m_abyHeader + 4, &pps, 4);
        memcpy(slot.m_abyHeader + 8, &sps, 4);
        slot.m_bKeyFrame = m_tH264Header.m_bIsKeyFrame;
    }
    slot.m_bUsed = TRUE;
    slot.m_wSN = p->m_wSequence;
    slot.m_dwTS = p->m_dwTimeStamp;
    slot.m_bMark = p->m_byMark ? TRUE : FALSE;
    return pos;
}

// Infers frame ends where markers are missing. A used, unmarked previous slot with the preceding
// SN and another timestamp is marked and counted. A marked packet counts as an end. A next slot
// already in use means out-of-order arrival: it counts an index error, and a timestamp change
// there marks this packet. TRUE means at least one end was counted.
BOOL32 CZavNetRcv::UpdateFrameNum(s32 pos) {
    const s32 n = m_nPacketBuffNum;
    TPacketInfo& cur = m_atPackets[pos];
    BOOL32 found = FALSE;
    TPacketInfo& prev = m_atPackets[pos == 0 ? n - 1 : pos - 1];
    if (prev.m_bUsed && !prev.m_bMark && static_cast<u16>(prev.m_wSN + 1) == cur.m_wSN && prev.m_dwTS != cur.m_dwTS) {
        prev.m_bMark = TRUE;
        m_nBuffFrameNum++;
        found = TRUE;
    }
    if (cur.m_bMark) {
        m_nBuffFrameNum++;
        return TRUE;
    }
    const TPacketInfo& next = m_atPackets[(pos + 1) & (n - 1)];
    if (next.m_bUsed) {
        m_tRcvStatistics.m_dwPackIndexError++;
        if (next.m_wSN == static_cast<u16>(cur.m_wSN + 1) && next.m_dwTS != cur.m_dwTS) {
            cur.m_bMark = TRUE;
            m_nBuffFrameNum++;
            return TRUE;
        }
    }
    return found;
}

// Ring intake with the semaphore held: stream rules, insertion and frame-end inference.
void CZavNetRcv::DealRtpPacket(TRtpPack* p, u32 dwHeaderLen) {
    // The count and header length are recorded before any check, so packets that find no ring or
    // are dropped still count as admitted.
    m_dwAdmitted++;
    m_dwLastHeaderLen = dwHeaderLen;
    if (!m_atPackets || m_nPacketBuffNum <= 0) return;
    // The arrival tick serves only the silence rule of audio streams: video packets skip
    // the clock read, which costs more than the rest of their bookkeeping.
    if (IsAudioPayLoad(p->m_byPayload)) m_dwNowTick = ZavTickGet();
    if (!AdmitToStream(p)) return;
    const s32 n = m_nPacketBuffNum;
    if (m_nCurFrameStartPos >= 0) {
        const TPacketInfo& start = m_atPackets[m_nCurFrameStartPos];
        // w is the forward SN distance from the frame's first packet. A packet with that packet's
        // timestamp but behind it (w of 32768 or more) becomes the new start. The placed run is
        // undone first, because placement must begin at the frame start.
        const u16 w = static_cast<u16>(p->m_wSequence - start.m_wSN);
        if (p->m_dwTimeStamp == start.m_dwTS && w >= 32768) {
            UnplaceFromFrame();
            m_nCurFrameStartPos = static_cast<s32>(p->m_wSequence & static_cast<u32>(n - 1));
            if (m_bRepeatSend) m_wRSPoint[0] = m_wRSPoint[1] = m_wRSPoint[2] = TRSPoint{p->m_wSequence, p->m_dwTimeStamp};
        } else if (w >= n) {
            if (Flag(enLogFlag_Recv_Create))
                ZavPrintf("[PayLoad: %d] Packet Loop buff is Full, Reset all packet. m_nBuffFrameNum = %d\n",
                          p->m_byPayload, m_nBuffFrameNum);
            ResetAllPackets();
        }
    }
    const s32 pos = InsertPacket(p, dwHeaderLen);
    if (pos < 0) {
        if (Flag(enLogFlag_Recv_RepeatPack))
            ZavPrintf("Insert packet error sn:%d, ts=%d, ssrc=%d \n", p->m_wSequence, p->m_dwTimeStamp, p->m_dwSSRC);
        return;
    }
    // Read after the insertion: a full pool may have forced a pass or a reset inside it.
    const bool wasEmpty = m_nCurFrameStartPos < 0;
    if (wasEmpty) {
        m_nCurFrameStartPos = pos;
        if (m_bRepeatSend) SetRSPoints(m_atPackets[pos]);
    }
    // Once more than three quarters of the ring lies between start and packet, the oldest frame is
    // forced out. A FEC stream with a force count uses that distance instead.
    const s32 dist = wasEmpty ? 0 : ((pos - m_nCurFrameStartPos) & (n - 1));
    if (dist > (3 * n) / 4 || (m_bFecStream && m_nFecForceCompageBufNum > 0 && dist >= m_nFecForceCompageBufNum))
        ProcessCurrentFrame(TRUE);
    // Only consecutive packets update the frame time. Two of the same frame set it to 0, which
    // turns off the span check below until the next timestamp step.
    if (p->m_wSequence == static_cast<u16>(m_tLastInfo.m_wSeq + 1))
        m_dwFrameTime = static_cast<s32>(p->m_dwTimeStamp - m_tLastInfo.m_dwTimeStamp);
    const BOOL32 ended = UpdateFrameNum(pos);
    if (m_dwFrameTime > 0 && m_nCurFrameStartPos >= 0) {
        const u32 diff = p->m_dwTimeStamp - m_atPackets[m_nCurFrameStartPos].m_dwTS;
        // Spans above 719999 are skipped as a jump. Audio allows the frame time times the reject
        // distance. Video allows reject x 40 ms, or 1.1 frame steps when one step is longer, in 90
        // kHz units. For example, reject 5 with a step of 3600 gives 18000.
        if (diff <= 719999) {
            const u32 reject = m_byRSFrameDistance[3];
            u64 limit;
            if (m_bAudio) {
                limit = static_cast<u64>(m_dwFrameTime) * reject;
            } else {
                u64 ms = static_cast<u64>(reject) * 40;
                const u64 stepMs = static_cast<u64>(m_dwFrameTime) / 90;
                if (stepMs > ms) ms = stepMs * 11 / 10;
                limit = ms * 90;
            }
            if (diff > limit) ProcessCurrentFrame(TRUE);
        }
    }
    if (ended && m_nBuffFrameNum > 0) {
        // A second pass runs when the first delivered a frame and another complete frame is still
        // counted.
        if (ProcessCurrentFrame(FALSE) && m_nBuffFrameNum > 0) ProcessCurrentFrame(FALSE);
    }
    if (m_nBuffFrameNum > m_nBuffNumTH) ProcessCurrentFrame(FALSE);
    // Resend requests are made only when neither XOR FEC nor the Reed-Solomon receiver is active.
    if (!m_bFecStream && !(m_pcRtp && m_pcRtp->RsRcvFec().IsCreated())) DealRSCheck(p->m_wSequence, p->m_dwTimeStamp);
    m_tLastInfo.m_dwTimeStamp = p->m_dwTimeStamp;
    m_tLastInfo.m_wSeq = p->m_wSequence;
    m_tLastInfo.m_byMark = p->m_byMark;
    m_tLastInfo.m_dwLastRcvTick = m_dwNowTick;
}

BOOL32 CZavNetRcv::ProcessCurrentFrame(BOOL32 bForce) {
    // One pass over the frame at the ring's start. It skips empty leading slots as lost, finds the
    // frame's end and decides whether to wait or deliver. It then calls the codec's assembly,
    // frees the frame's slots and moves the start past the end. FALSE means it waited or reset the
    // ring.
    m_bPackLost = FALSE;
    if (m_nCurFrameStartPos < 0) {
        ZavPrintf("[PayLoad: %d] CurFrameStartPos error\n", m_tLastInfo.m_byMediaType);
        return FALSE;
    }
    const s32 n = m_nPacketBuffNum;
    const u8 type = m_tLastInfo.m_byMediaType;
    const bool fec = m_bFecStream && type == kFecPayloadType;
    const bool logLost = bForce && !fec && Flag(enLogFlag_Recv_LostPacket);
    u32 lost = 0;
    s32 first = m_nCurFrameStartPos;
    u16 expect = m_atPackets[first].m_wSN;
    s32 skipped = 0;
    // Every empty slot before the first used one counts as lost. A ring with no used slot at all
    // is reset.
    while (!m_atPackets[first].m_bUsed) {
        if (++skipped >= n) {
            ResetAllPackets();
            return FALSE;
        }
        if (logLost)
            ZavPrintf("[PayLoad: %d] Lost Pack<1>: SN= %d. Timestamp=%d, ssrc=%d\n", type, expect,
                      m_atPackets[first].m_dwTS, m_tLastInfo.m_dwSSRC);
        lost++;
        expect++;
        first = (first + 1) & (n - 1);
    }
    const u32 frameTs = m_atPackets[first].m_dwTS;
    s32 end = -1;
    s32 lastValid = -1;
    if (type == 33 || type == 97) {
        const u8 count = m_atPackets[first].m_abyHeader[0];
        const u8 index = m_atPackets[first].m_abyHeader[1];
        // The end is found from the first slot's count and index. An index above the count puts
        // the end on the first slot itself.
        end = (first + (count >= index ? count - index : 0)) & (n - 1);
        for (s32 pos = first; pos != end; pos = (pos + 1) & (n - 1)) {
            expect++;
            const s32 next = (pos + 1) & (n - 1);
            if (next != end && !m_atPackets[next].m_bUsed) {
                m_atPackets[next].m_wSN = expect;
                lost++;
                if (logLost)
                    ZavPrintf("[PayLoad: %d] Lost Pack<2>: SN= %d. Timestamp=%d, ssrc=%d\n", type, expect, frameTs,
                              m_tLastInfo.m_dwSSRC);
            }
        }
        TPacketInfo& e = m_atPackets[end];
        // A missing last slot is given the expected SN, a marker and the frame's timestamp, so the
        // freeing below and the next start's values come out right.
        if (!e.m_bUsed) {
            e.m_wSN = expect;
            e.m_bMark = TRUE;
            e.m_dwTS = frameTs;
            lost++;
        }
    } else {
        // A group of the FEC stream ends where the FEC header of its first packet says,
        // with or without its marked last packet.
        const s32 fecBound = fec ? FecGroupEnd(first) : -1;
        s32 pos = first;
        // The walk stops at a marked slot, at the FEC bound, or before a used slot with another
        // timestamp. In that last case the end is the last used slot, or -1 if there was none.
        // More than n steps resets the ring.
        for (s32 i = 0;; ++i) {
            if (i >= n) {
                if (Flag(enLogFlag_Recv_LostPacket)) ZavPrintf("[PayLoad: %d] ERROR:ProcessCurrentFrame is Full.\n", type);
                ResetAllPackets();
                return FALSE;
            }
            TPacketInfo& slot = m_atPackets[pos];
            if (slot.m_bUsed) {
                if (slot.m_bMark) {
                    end = pos;
                    break;
                }
                lastValid = pos;
            } else {
                slot.m_wSN = expect;
                lost++;
                if (logLost)
                    ZavPrintf("[PayLoad: %d] Lost Pack<3>: SN= %d. Timestamp=%d, ssrc=%d\n", type, expect, frameTs,
                              m_tLastInfo.m_dwSSRC);
            }
            expect++;
            if (pos == fecBound) {
                end = slot.m_bUsed ? pos : lastValid;
                break;
            }
            const s32 next = (pos + 1) & (n - 1);
            const TPacketInfo& ns = m_atPackets[next];
            if (ns.m_bUsed && ns.m_dwTS != frameTs) {
                end = lastValid;
                break;
            }
            pos = next;
        }
    }
    s32 lastWithData = end;
    bool fecRecoverable = false;
    if (fec) {
        // The group's bounds come from the FEC header of its last received packet.
        lastWithData = end >= 0 && m_atPackets[end].m_bUsed ? end : lastValid;
        if (lastWithData < 0) {
            ResetAllPackets();
            return FALSE;
        }
        const s32 groupEnd = FecGroupEnd(lastWithData);
        if (groupEnd < 0) {
            ResetAllPackets();
            return FALSE;
        }
        end = groupEnd;
        lost = CountFecLoss(lastWithData, groupEnd, fecRecoverable);
    }
    // A frame with no gaps inside still counts one loss when its first SN does not follow the last
    // delivered frame's end, because whole frames were missed in between.
    if (lost == 0 && m_wLastSn != 0xFFFFFFFF && m_atPackets[first].m_wSN != static_cast<u16>(m_wLastSn + 1)) {
        lost = 1;
        if (logLost)
            ZavPrintf("[PayLoad: %d] Lost Pack<5>: Start SN= %d, last Sn=%d. Timestamp=%d, ssrc=%d\n", type,
                      m_atPackets[first].m_wSN, m_wLastSn, frameTs, m_tLastInfo.m_dwSSRC);
    }
    // On the FEC stream an unforced pass goes on when the group's losses can be rebuilt.
    const bool wait = lost && !bForce && !(fec && fecRecoverable);
    if (!wait) m_wLastSn = end >= 0 ? m_atPackets[end].m_wSN : 0xFFFFFFFF;
    if (lost) {
        if (wait) return FALSE;
        // On the FEC stream, losses count only as physical losses and the frame ID stays.
        if (!fec) {
            m_FrmHdr.m_dwFrameID++;
            m_tRcvStatus.m_dwFrameID++;
            m_tRcvStatistics.m_dwPackLose += lost;
            m_bPackLost = TRUE;
        }
        m_tRcvStatistics.m_dwPhysicalPackLose += lost;
        m_dwPhyPackLost.fetch_add(lost, std::memory_order_relaxed);
    }
    // With no end found, the end becomes the slot just before the first one, so the freeing loop
    // below clears the whole ring.
    if (end < 0) end = (first + n - 1) & (n - 1);
    if (m_atPackets[end].m_bUsed && m_atPackets[end].m_bMark && m_nBuffFrameNum > 0) m_nBuffFrameNum--;
    switch (type) {
        // Audio is delivered even with losses, one frame per used slot. Every video codec
        // assembles only lossless frames, so a forced pass with gaps drops the frame.
        case 0: case 4: case 5: case 8: case 9: case 15: case 18: case 96: case 98: case 99: case 102: case 103:
            SendFrameAudio(m_nCurFrameStartPos, end);
            break;
        case 31:
            if (!lost) CompagesH261AndCB(first, end);
            break;
        case 33: case 97:
            if (!lost) CompagesMpeg4AndCB(first, end);
            break;
        case 34:
            if (!lost) CompagesH263AndCB(first, end);
            break;
        case 101:
            if (!lost) CompagesH263PlusAndCB(first, end);
            break;
        case 106:
            if (g_bH264NotDelimitedByTs) {
                if (lost) {
                    ClearMorvekPara();
                } else {
                    s32 s = first, e = end;
                    // The bitstream-delimited assembly is called again as long as it reports
                    // another frame, at most n times.
                    for (s32 i = 0; i < n && CompagesH264AndCBForMorvek(s, e); ++i) {
                    }
                }
            } else if (!lost) {
                CompagesH264AndCB(first, end);
            }
            break;
        case kFecPayloadType:
            if (fec) CompagesFecAndCB(m_nCurFrameStartPos, end, lastWithData, 0, 0);
            break;
        default:
            break;
    }
    // The ring may have been reset inside the assembly (a full FEC ring, for one).
    if (m_nCurFrameStartPos < 0) return TRUE;
    // Frees chains and clears slots from the start through the end, including the skipped empty
    // ones.
    for (s32 k = m_nCurFrameStartPos;; k = (k + 1) & (n - 1)) {
        TPacketInfo& slot = m_atPackets[k];
        if (slot.m_ptDataBuff) m_cListBuffMgr.FreeBuff(slot.m_ptDataBuff);
        slot.m_ptDataBuff = nullptr;
        slot.m_bInFrame = FALSE;
        slot.m_bUsed = FALSE;
        slot.m_bMark = FALSE;
        if (k == end) break;
    }
    const u16 endSn = m_atPackets[end].m_wSN;
    m_nCurFrameStartPos = (end + 1) & (n - 1);
    TPacketInfo& start = m_atPackets[m_nCurFrameStartPos];
    // An empty new start slot gets the next SN and a timestamp one above the delivered frame, so
    // AdmitToStream's distances have values to work from. For example, an end at SN 500 with
    // timestamp 9000 gives 501 and 9001.
    if (!start.m_bUsed) {
        start.m_wSN = static_cast<u16>(endSn + 1);
        start.m_dwTS = frameTs + 1;
    }
    if (m_bRepeatSend)
        for (auto& pt : m_wRSPoint)
            if (static_cast<u16>(start.m_wSN - pt.m_wSequence) < n) pt = TRSPoint{start.m_wSN, start.m_dwTS};
    return TRUE;
}

void CZavNetRcv::DealRSCheck(u16 wLastSN, u32 dwLastTS) {
    // Each of the three check points stands for one frame distance. A point advances over sequence
    // numbers whose timestamp trails the newest packet by more than distance x frame time,
    // requesting every one not held in its slot. For example, distance 2 with a frame time of 3600
    // gives a span of 7200.
    if (m_nCurFrameStartPos < 0 || !m_bRepeatSend || m_dwFrameTime == 0) return;
    const s32 n = m_nPacketBuffNum;
    for (s32 k = 0; k < 3; ++k) {
        const u32 dist = m_byRSFrameDistance[k];
        if (dist == 0) continue;
        TRSPoint& pt = m_wRSPoint[k];
        // A point n or more sequence numbers behind the newest packet is left alone.
        if (static_cast<u16>(wLastSN - pt.m_wSequence) >= n) continue;
        const u32 span = dist * static_cast<u32>(m_dwFrameTime);
        for (s32 steps = 0; steps < n; ++steps) {
            if (static_cast<u32>(dwLastTS - pt.m_dwTimestamp) <= span) break;
            const TPacketInfo& slot = m_atPackets[pt.m_wSequence & static_cast<u32>(n - 1)];
            if (!slot.m_bUsed || slot.m_wSN != pt.m_wSequence) SendRSQSndQuest(pt.m_wSequence, k);
            pt.m_wSequence++;
            const TPacketInfo& next = m_atPackets[pt.m_wSequence & static_cast<u32>(n - 1)];
            // The point takes the next used slot's timestamp, so its lag is measured from the
            // frame it has reached.
            if (next.m_bUsed && next.m_dwTS != pt.m_dwTimestamp) pt.m_dwTimestamp = next.m_dwTS;
        }
    }
}

void CZavNetRcv::SendRSQSndQuest(u16 wSN, s32 i) {
    // Each request names one packet with a single mask bit. The log keeps at most 4096 entries,
    // while the counter keeps counting past that.
    m_dwResendPackNum++;
    if (m_awRequested.size() < 4096) m_awRequested.push_back(wSN);
    TRtcpSDESRSQ q{};
    // The public RTP address is used only when both its IP and port are set; otherwise the local
    // RTP address is sent.
    if (m_dwRtpPublicIp && m_wRtpPublicPort) {
        q.m_dwRtpIP = m_dwRtpPublicIp;
        q.m_wRtpPort = htons(m_wRtpPublicPort);
    } else {
        q.m_dwRtpIP = m_tLocalNetParam.m_tLocalNet.m_dwRTPAddr;
        q.m_wRtpPort = htons(m_tLocalNetParam.m_tLocalNet.m_wRTPPort);
    }
    q.m_byRSQType = 0;
    q.m_byPackNum = 1;
    q.m_wStartSeqNum = htons(wSN);
    const u32 one = htonl(1);
    memcpy(q.m_byMaskBit, &one, 4);
    if (Flag(enLogFlag_Recv_RSCheck))
        ZavPrintf("[PayLoad: %d] Acquire Resend SN:%u, %d times\n", m_tLastInfo.m_byMediaType, wSN, i);
    if (m_pcRtcp) m_pcRtcp->SendRSQ(q);
}

s32 CZavNetRcv::SendFrameAudio(s32 nStartPos, s32 nEndPos) {
    const s32 n = m_nPacketBuffNum;
    // Each used slot becomes its own frame, and all of them carry the timestamp of the start slot.
    const u32 ts = m_atPackets[nStartPos].m_dwTS;
    const u32 room = 2 * m_dwMaxFrameSize;
    for (s32 k = nStartPos;; k = (k + 1) & (n - 1)) {
        TPacketInfo& slot = m_atPackets[k];
        if (slot.m_bUsed) {
            // Bounded: a payload larger than the frame buffer is not copied.
            const u32 size = slot.m_ptDataBuff ? m_cListBuffMgr.GetBuffSize(slot.m_ptDataBuff) : 0;
            // A payload over twice m_dwMaxFrameSize is skipped without a callback.
            if (size <= room) {
                if (size) m_cListBuffMgr.ReadBuff(slot.m_ptDataBuff, m_pFrameBuf);
                // With reversal on, type 98 payloads are byte-swapped in pairs, and an odd last
                // byte stays. For example, 12 34 becomes 34 12.
                if (m_tLastInfo.m_byMediaType == 98 && m_bReverseG7221c && size > 1)
                    for (u32 i = 0; i + 1 < size; i += 2) {
                        const u8 t = m_pFrameBuf[i];
                        m_pFrameBuf[i] = m_pFrameBuf[i + 1];
                        m_pFrameBuf[i + 1] = t;
                    }
                m_tRcvStatistics.m_dwFrameNum++;
                m_FrmHdr.m_byMediaType = m_tLastInfo.m_byMediaType;
                m_FrmHdr.m_pData = m_pFrameBuf;
                m_FrmHdr.m_dwPreBufSize = 0;
                m_FrmHdr.m_dwDataSize = size;
                m_FrmHdr.m_byAudioMode = static_cast<u8>(m_tAudioHeader.m_nMode);
                m_FrmHdr.m_dwSSRC = m_tLastInfo.m_dwSSRC;
                m_FrmHdr.m_dwTimeStamp = ts;
                m_FrmHdr.m_dwFrameID++;
                m_tRcvStatus.m_dwFrameID = m_FrmHdr.m_dwFrameID;
                if (m_bRcvStart && m_pFrameCallBackHandler) {
                    if (Flag(enLogFlag_Recv_CallBackAud))
                        ZavPrintf("[CallBackOneAudioFrame] FRAME Info:m_byMediaType=%d, m_dwTimeStamp=%d, m_dwFrameID=%d, m_dwDataSize=%d, m_byAudioMode=%d   \n",
                                  m_FrmHdr.m_byMediaType, m_FrmHdr.m_dwTimeStamp, m_FrmHdr.m_dwFrameID,
                                  m_FrmHdr.m_dwDataSize, m_FrmHdr.m_byAudioMode);
                    m_pFrameCallBackHandler(&m_FrmHdr, m_pContext);
                }
            }
        }
        if (k == nEndPos) break;
    }
    return 0;
}

// ---- operations no path of the library calls ----

u16 CZavNetRcv::RsFecRcvStart() {
    if (!m_pcRtp || !m_atPackets) {
        ZavPrintf("RsFecRcvStart Error , m_pcRtp = %x , m_atPackets = %x\n",
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(m_pcRtp)),
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(m_atPackets)));
        return ERROR_SND_RSFEC_START;
    }
    // The Reed-Solomon receiver is sized from the ring (its size and a tenth of it), with this
    // receiver as the context of its resend callback.
    const u16 ret = m_pcRtp->RsRcvFec().RsCreate(m_nPacketBuffNum, m_nPacketBuffNum / 10,
                                                 reinterpret_cast<uintptr_t>(m_pcRtp), reinterpret_cast<uintptr_t>(this),
                                                 CZavRtp::RtpCallBackProc, RcvSendRSQCallBack);
    if (ret != 0) {
        ZavPrintf("m_pCRsRcvFec.RsCreate Error %d", ret);
        return ERROR_SND_RSFEC_START;
    }
    return 0;
}

u16 CZavNetRcv::RsFecRcvStop() {
    if (!m_pcRtp) return ERROR_SND_RSFEC_START;
    m_pcRtp->RsRcvFec().RsDestroy();
    return 0;
}

void CZavNetRcv::RcvSendRSQCallBack(uintptr_t pContext, u16 wSN, char i) {
    // Forwards the receiver's resend request to the instance given as context; a zero context does
    // nothing.
    if (pContext) reinterpret_cast<CZavNetRcv*>(pContext)->SendRSQSndQuest(wSN, i);
}

BOOL32 CZavNetRcv::CheckIfInsert(TRtpPack* p) {
    if (!p || !m_atPackets) return FALSE;
    // Runs the stream rules alone under the lock. Like admission, this may reset the ring or
    // rebuild the pool.
    ZavLockGuard lock(m_tLock);
    return AdmitToStream(p) ? TRUE : FALSE;
}

void CZavNetRcv::ResetRSPos() {
    if (m_nCurFrameStartPos >= 0 && m_atPackets) SetRSPoints(m_atPackets[m_nCurFrameStartPos]);
}

void CZavNetRcv::UpdateRSPos() {
    if (m_nCurFrameStartPos < 0 || !m_atPackets) return;
    const TPacketInfo& start = m_atPackets[m_nCurFrameStartPos];
    // Same rule as the end of ProcessCurrentFrame: points within n behind the current start jump
    // to it.
    for (auto& pt : m_wRSPoint)
        if (static_cast<u16>(start.m_wSN - pt.m_wSequence) < m_nPacketBuffNum) pt = TRSPoint{start.m_wSN, start.m_dwTS};
}

BOOL32 CZavNetRcv::GetH263PicInfo(u8* pBuf, s32 nLen, BOOL32* pbIsKeyFrame, u16* pwWidth, u16* pwHeight) {
    TH263DecFrameHeader pic{};
    if (!pBuf || nLen <= 0 || !Stdh263_GetH263PicInfo(pBuf, nLen, &pic)) return FALSE;
    // Picture type 0 is reported as a key frame; each output pointer is optional.
    if (pbIsKeyFrame) *pbIsKeyFrame = pic.s16PictureType == 0;
    if (pwWidth) *pwWidth = static_cast<u16>(pic.s32Width);
    if (pwHeight) *pwHeight = static_cast<u16>(pic.s32Height);
    return TRUE;
}

}  // namespace zav
