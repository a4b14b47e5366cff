// Legacy sender payload formats: H.261 and H.263 from their packetization prefixes,
// H.264 (Annex B or length tables; single NAL unit or FU-A), MPEG video and MP3 with the
// private extension, and one-packet audio.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "source/media/zav_impl/zav_codes.h"
#include "source/media/zav_impl/zav_common.h"
#include "source/media/zav_impl/zav_netsnd.h"
#include "source/media/zav_impl/zav_platform.h"

namespace zav {

namespace {

// Reads four bytes in host order; memcpy allows any alignment.
inline u32 LoadU32(const u8* p) {
    u32 v;
    memcpy(&v, p, 4);
    return v;
}
// Writes most significant byte first, e.g. 0x12345678 as 12 34 56 78.
inline void StoreBE32(u8* p, u32 v) {
    p[0] = static_cast<u8>(v >> 24);
    p[1] = static_cast<u8>(v >> 16);
    p[2] = static_cast<u8>(v >> 8);
    p[3] = static_cast<u8>(v);
}
inline bool StartCode4(const u8* p) { return p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1; }

// A packet whose data of dwDataLen bytes starts at pData, with dwHeadLen header bytes
// written in front of it, lies wholly inside the frame.
bool InFrame(const FRAMEHDR* f, const u8* pData, u32 dwHeadLen, u64 dwDataLen) {
    // The dwHeadLen bytes before pData must also be in the frame, because the senders overwrite
    // them with the payload header. Example: a 100-byte frame at B, pData at B+20, head 4: a data
    // length of 80 passes and 81 fails.
    if (!f->m_pData || !pData) return false;
    const uintptr_t begin = reinterpret_cast<uintptr_t>(f->m_pData);
    const uintptr_t end = begin + f->m_dwDataSize;
    const uintptr_t at = reinterpret_cast<uintptr_t>(pData);
    return at >= begin + dwHeadLen && at <= end && dwDataLen <= end - at;
}

// Checks that packet i of a prefix lies inside a bitstream of `size` bytes and chains to
// the next one: it ends at the next start or one byte after it (a shared byte), and the
// last ends at the end of the bitstream. All in 64 bits, so no entry can wrap past a check.
bool Chains(u64 start, u64 len, bool last, u64 nextStart, u64 size) {
    // Example with size 100: a packet at 0 followed by one at 40 passes with length 40 or 41 and
    // fails with 39 or 42. A last packet at 40 must have length 60.
    if (start > size || len > size - start) return false;
    const u64 end = start + len;
    if (last) return end == size;
    return nextStart <= size && nextStart >= start && (end == nextStart || end == nextStart + 1);
}

}  // namespace

// Splits the 16-bit header used by mode 3: 5 reserved bits, P, V, a 6-bit picture header length
// and 3 PEBIT bits. It fails when any reserved bit is set. Example: 0x0400 gives P = 1 and
// everything else 0, and is accepted.
BOOL32 ParasH263PlusHead(u16 wHeader, TH263PlusHeader* ptHeader) {
    if (!ptHeader) return FALSE;
    ptHeader->revBit = (wHeader >> 11) & 0x1F;
    ptHeader->pBit = (wHeader >> 10) & 1;
    ptHeader->vrcBit = (wHeader >> 9) & 1;
    ptHeader->phLen = (wHeader >> 3) & 0x3F;
    ptHeader->pheBit = wHeader & 7;
    return ptHeader->revBit == 0;
}

// Swaps the bytes when the prefix was found to be in the other byte order.
u32 CZavNetSnd::PrefixWord(const u8* p, bool bSwap) const {
    const u32 v = LoadU32(p);
    return bSwap ? __builtin_bswap32(v) : v;
}

// Shared failure path for a frame that was partly sent: it counts the loss, flushes what is
// already queued, resets the sequence and returns the given code.
u16 CZavNetSnd::FailVideoFrame(u16 wCode) {
    m_tZavSndStatistics.m_dwFrameLoseNum++;
    m_pcRtp->SendBySize(m_nMaxSendSize);
    m_pcRtp->ResetSeq();
    return wCode;
}

// ---- dispatch and audio ----

u16 CZavNetSnd::SendSdPack(PFRAMEHDR f) {
    // Routes by payload type. The listed audio types go out as one packet. 31 goes to H.261, 34
    // and 101 to H.263, and 106 to H.264. Type 100 is sent as one packet if it fits. Any other
    // type is refused.
    switch (f->m_byMediaType) {
        case 0: case 4: case 5: case 8: case 9: case 15: case 18: case 98: case 99: case 102: case 103:
            return SendSdAudioPack(f);
        case 31:
            return SendH261Pack(f);
        case 34: case 101:
            return SendH263Pack(f);
        case 100:
            if (f->m_dwDataSize > g_dwUdpMaxPackLen) {
                m_tZavSndStatistics.m_dwFrameLoseNum++;
                return ERROR_SND_FRAME_TOO_LONG;
            }
            return SendDirect(f, 100, f->m_pData, f->m_dwDataSize, 0);
        case 106:
            return SendH264Pack(f);
        default:
            return ERROR_SND_PARAM;
    }
}

u16 CZavNetSnd::SendSdAudioPack(PFRAMEHDR f) {
    // Audio goes out as a single packet, so the whole frame must fit g_dwUdpMaxPackLen.
    if (f->m_dwDataSize > g_dwUdpMaxPackLen) {
        m_tZavSndStatistics.m_dwFrameLoseNum++;
        return ERROR_SND_FRAME_TOO_LONG;
    }
    const u8* data = f->m_pData;
    s32 preBuf = static_cast<s32>(f->m_dwPreBufSize);
    if (f->m_byMediaType == 98 && m_bReverseG7221c && f->m_dwDataSize) {
        // Peers expect the two bytes of every 16-bit word exchanged.
        if (m_dwDataSize != f->m_dwDataSize) {
            free(m_pData);
            m_pData = static_cast<u8*>(malloc(f->m_dwDataSize));
            m_dwDataSize = m_pData ? f->m_dwDataSize : 0;
            if (!m_pData) return ERROR_NET_RCV_MEMORY;
        }
        // Example: 01 02 03 04 05 becomes 02 01 04 03 05; the odd last byte is copied unchanged.
        // The pre-buffer room is zero because the data no longer lies in the caller's buffer.
        for (u32 i = 0; i + 1 < f->m_dwDataSize; i += 2) {
            m_pData[i] = f->m_pData[i + 1];
            m_pData[i + 1] = f->m_pData[i];
        }
        if (f->m_dwDataSize & 1) m_pData[f->m_dwDataSize - 1] = f->m_pData[f->m_dwDataSize - 1];
        data = m_pData;
        preBuf = 0;
    }
    return SendDirect(f, f->m_byMediaType, data, f->m_dwDataSize, preBuf);
}

u16 CZavNetSnd::SendDataPayloadPack(PFRAMEHDR f) {
    if (f->m_dwDataSize > g_dwUdpMaxPackLen) {
        m_tZavSndStatistics.m_dwFrameLoseNum++;
        return ERROR_SND_FRAME_TOO_LONG;
    }
    return SendDirect(f, f->m_byMediaType, f->m_pData, f->m_dwDataSize, static_cast<s32>(f->m_dwPreBufSize));
}

// ---- MPEG video and MP3 ----

u16 CZavNetSnd::SendExPack(PFRAMEHDR f, BOOL32 bAudio) {
    // Splits the frame into at most 255 pieces of g_dwUdpMaxExtendPackLen bytes, each with an
    // extension in m_byExBuf. Byte 0 holds the piece count and byte 1 the piece's 1-based index.
    // Example: 2500 bytes with 1000-byte pieces gives 3 pieces, the last of 500 bytes.
    const u32 size = f->m_dwDataSize;
    u32 n = (size + g_dwUdpMaxExtendPackLen - 1) / g_dwUdpMaxExtendPackLen;
    // An empty frame still sends one piece with zero data bytes.
    if (n == 0) n = 1;
    if (n > 255) {
        m_tZavSndStatistics.m_dwFrameLoseNum++;
        if (!bAudio) m_pcRtp->SendBySize(m_nMaxSendSize);
        m_pcRtp->ResetSeq();
        ZavPrintf("[SendExPack]Failed, frame is too larger. packnum = %d, MaxPackLen=%d, datasize=%d\n", n,
                  g_dwUdpMaxExtendPackLen, size);
        return ERROR_SND_FRAME_TOO_LONG;
    }
    memset(m_byExBuf, 0, sizeof(m_byExBuf));
    m_byExBuf[0] = static_cast<u8>(n);
    m_byExBuf[2] = f->m_byAudioMode;  // the union's first byte: key flag or audio mode
    TRtpPack pack{};
    pack.m_byPayload = WirePT(f->m_byMediaType);
    pack.m_dwTimeStamp = m_dwTimeStamp;
    pack.m_byExtence = 1;
    pack.m_pExData = m_byExBuf;
    pack.m_nPreBufSize = static_cast<s32>(f->m_dwPreBufSize);
    for (u32 i = 1; i <= n; ++i) {
        const bool last = i == n;
        const u32 offset = g_dwUdpMaxExtendPackLen * (i - 1);
        m_byExBuf[1] = static_cast<u8>(i);
        pack.m_pRealData = f->m_pData ? f->m_pData + offset : nullptr;
        pack.m_nRealSize = static_cast<s32>(last ? size - offset : g_dwUdpMaxExtendPackLen);
        pack.m_nExSize = 1;
        pack.m_byMark = 0;
        // The last video piece gets the RTP mark and a longer extension: frame rate, frame id,
        // width and height, all big-endian in bytes 3 to 11.
        if (last && !bAudio) {
            pack.m_byMark = 1;
            pack.m_nExSize = 3;
            m_byExBuf[3] = m_byFrameRate;
            StoreBE32(m_byExBuf + 4, m_dwFrameId);
            m_byExBuf[8] = static_cast<u8>(f->m_tVideoParam.m_wVideoWidth >> 8);
            m_byExBuf[9] = static_cast<u8>(f->m_tVideoParam.m_wVideoWidth);
            m_byExBuf[10] = static_cast<u8>(f->m_tVideoParam.m_wVideoHeight >> 8);
            m_byExBuf[11] = static_cast<u8>(f->m_tVideoParam.m_wVideoHeight);
        }
        const u16 ret = m_pcRtp->Write(pack, bAudio, FALSE);
        if (ret != 0) {
            m_tZavSndStatistics.m_dwFrameLoseNum++;
            if (!bAudio) m_pcRtp->SendBySize(m_nMaxSendSize);
            m_pcRtp->ResetSeq();
            return ret;
        }
        m_tZavSndStatistics.m_dwPackSendNum++;
    }
    if (!bAudio) m_pcRtp->SendBySize(m_nMaxSendSize);
    return 0;
}

// ---- H.261 ----

u16 CZavNetSnd::ParasH261Head(PFRAMEHDR f) {
    // The prefix holds a packet count and, for each packet, three words: its H.261 payload header,
    // its start in the bitstream after the prefix, and its data length. The byte order is decided
    // from the first frame and then kept for all later frames. Each packet must chain to the next.
    // Its length then grows by 4 for the header.
    TH261HeaderList& list = *m_ptH261HeaderList;
    list.m_nNum = 0;
    if (f->m_dwDataSize < kH261PrefixLen) {
        m_tZavSndStatistics.m_dwFrameLoseNum++;
        return ERROR_SND_H261_HEAD;
    }
    const u8* prefix = f->m_pData;
    if (!m_b261DeterminateOrder) {
        const u32 raw = LoadU32(prefix);
        // A count read in the wrong byte order exceeds 0xFFFFFF, e.g. 3 reads as 0x03000000.
        m_b261TransOrder = raw > 0xFFFFFF;
        m_b261DeterminateOrder = TRUE;
        ZavPrintf("[CZavNetSnd::ParasH261Head] m_b261TransOrder:%d m_b261DeterminateOrder:%d\n", m_b261TransOrder,
                  m_b261DeterminateOrder);
    }
    const bool swap = m_b261TransOrder;
    const u32 count = PrefixWord(prefix, swap);
    if (count < 1 || count > static_cast<u32>(kMaxH261Packets)) {
        m_tZavSndStatistics.m_dwFrameLoseNum++;
        ZavPrintf("[CZavNetSnd::ParasH261Head] m_nNum:%u too big. m_b261TransOrder:%d\n", count, m_b261TransOrder);
        return ERROR_SND_H261_HEAD;
    }
    for (u32 i = 0; i < count; ++i) {
        TZavH261Header& h = list.m_tzavH261Header[i];
        h.m_dwHeader = PrefixWord(prefix + 4 + 12 * i, swap);
        h.m_dwStartPos = PrefixWord(prefix + 8 + 12 * i, swap);
        h.m_dwPackLen = PrefixWord(prefix + 12 + 12 * i, swap);
    }
    const u64 bits = f->m_dwDataSize - kH261PrefixLen;
    for (u32 i = 0; i < count; ++i) {
        TZavH261Header& h = list.m_tzavH261Header[i];
        const bool last = i + 1 == count;
        const u64 next = last ? 0 : list.m_tzavH261Header[i + 1].m_dwStartPos;
        if (!Chains(h.m_dwStartPos, h.m_dwPackLen, last, next, bits)) {
            m_tZavSndStatistics.m_dwFrameLoseNum++;
            if (m_dwSendLogFlag & enLogFlag_Send_ParseError)
                ZavPrintf("[CZavNetSnd::ParasH261Head] packet %u does not chain: start %u len %u\n", i, h.m_dwStartPos,
                          h.m_dwPackLen);
            return ERROR_SND_H261_HEAD;
        }
        const u32 packLen = h.m_dwPackLen + 4;
        if (m_dwSendLogFlag & enLogFlag_Send_Addtional)
            ZavPrintf("[CZavNetSnd::ParasH261Head] m_ptH261HeaderList->m_tzavH261Header[%d]    nPackLen = %d \n", i,
                      packLen);
        if (packLen > g_dwUdpMaxPackLen) {
            m_tZavSndStatistics.m_dwFrameLoseNum++;
            ZavPrintf("H261 pack too long. PackLen=%d\n", packLen);
            return ERROR_SND_PACK_TOO_LONG;
        }
        // The top three header bits are SBIT and the next three are EBIT.
        const u8 sbit = static_cast<u8>(h.m_dwHeader >> 29);
        const u8 ebit = static_cast<u8>((h.m_dwHeader >> 26) & 7);
        // This only warns. A byte split between packets should give the previous EBIT plus this
        // SBIT equal to 8. m_byLastEBit carries over from earlier frames too.
        if ((m_byLastEBit || sbit) && m_byLastEBit + sbit != 8 && (m_dwSendLogFlag & enLogFlag_Send_FrameWarnning))
            ZavPrintf("[CZavNetSnd::ParasH261Head] Total:%d Cur pos:%d Last ebit:%d plus cur sbit:%d is not equal 8 \n",
                      count, i, m_byLastEBit, sbit);
        m_byLastEBit = ebit;
        h.m_dwPackLen = packLen;
    }
    list.m_nNum = static_cast<s32>(count);
    return 0;
}

u16 CZavNetSnd::SendH261Pack(PFRAMEHDR f) {
    // Packets go out in list order, each with its header written into the frame in front of its
    // data. A failure abandons the rest through FailVideoFrame.
    const u16 err = ParasH261Head(f);
    if (err != 0) {
        m_pcRtp->ResetSeq();
        return err;
    }
    const TH261HeaderList& list = *m_ptH261HeaderList;
    u8* bits = f->m_pData + kH261PrefixLen;
    for (s32 i = 0; i < list.m_nNum; ++i) {
        const u16 ret = SendOneH261Pack(f, bits + list.m_tzavH261Header[i].m_dwStartPos, i);
        if (ret != 0) return FailVideoFrame(ret);
    }
    m_pcRtp->SendBySize(m_nMaxSendSize);
    return 0;
}

// Packet nIndex of the parsed list, its data at pData: the header goes into the four bytes
// in front of the data (the prefix area keeps them inside the frame for the first one).
u16 CZavNetSnd::SendOneH261Pack(PFRAMEHDR f, u8* pData, s32 nIndex) {
    if (!Created()) return ERROR_SND_NOCREATE_NETSND;
    if (!f || !m_ptH261HeaderList || nIndex < 0 || nIndex >= m_ptH261HeaderList->m_nNum) return ERROR_SND_PARAM;
    const TZavH261Header& h = m_ptH261HeaderList->m_tzavH261Header[nIndex];
    // m_dwPackLen already counts the 4 header bytes, so only the data after them is checked.
    if (h.m_dwPackLen < 4 || !InFrame(f, pData, 4, h.m_dwPackLen - 4)) return ERROR_SND_PARAM;
    u8* payload = pData - 4;
    StoreBE32(payload, h.m_dwHeader);
    TRtpPack pack{};
    pack.m_byPayload = WirePT(31);
    pack.m_dwTimeStamp = m_dwTimeStamp;
    pack.m_nPreBufSize = static_cast<s32>(kH261PrefixLen);
    pack.m_pRealData = payload;
    pack.m_nRealSize = static_cast<s32>(h.m_dwPackLen);
    pack.m_byMark = nIndex + 1 == m_ptH261HeaderList->m_nNum;
    const u16 ret = m_pcRtp->Write(pack, FALSE, FALSE);
    if (ret == 0) m_tZavSndStatistics.m_dwPackSendNum++;
    return ret;
}

// ---- H.263 ----

namespace {
// Payload header length: 8 bytes (two header words) for mode 1, 2 bytes for mode 3, 4 bytes
// otherwise.
inline u32 H263HeaderLen(u32 mode) { return mode == 1 ? 8 : mode == 3 ? 2 : 4; }
}  // namespace

// Each prefix entry has five words: mode, two header words, start and data length; the byte order
// is decided as for H.261. After chaining, an entry's length becomes its packet length: the header
// plus the bytes up to the next start, one more when it ends mid-byte outside mode 3. The last
// packet uses its own data length.
u16 CZavNetSnd::ParasH263Head(PFRAMEHDR f) {
    TH263HeaderList& list = *m_ptH263HeaderList;
    list.m_nNum = 0;
    if (f->m_dwDataSize < kH263PrefixLen) {
        m_tZavSndStatistics.m_dwFrameLoseNum++;
        return ERROR_SND_H263_HEAD;
    }
    const u8* prefix = f->m_pData;
    if (!m_b263DeterminateOrder) {
        m_b263TransOrder = LoadU32(prefix) > 0xFFFFFF;
        m_b263DeterminateOrder = TRUE;
        ZavPrintf("[CZavNetSnd::ParasH263Head] m_b263TransOrder:%d m_b263DeterminateOrder:%d\n", m_b263TransOrder,
                  m_b263DeterminateOrder);
    }
    const bool swap = m_b263TransOrder;
    const u32 count = PrefixWord(prefix, swap);
    if (count < 1 || count > static_cast<u32>(kMaxH263Packets)) {
        m_tZavSndStatistics.m_dwFrameLoseNum++;
        ZavPrintf("[CZavNetSnd::ParasH263Head] m_nNum:%u too big. m_b263TransOrder:%d\n", count, m_b263TransOrder);
        return ERROR_SND_H263_HEAD;
    }
    for (u32 i = 0; i < count; ++i) {
        TZavH263Header& h = list.m_tZavH263Header[i];
        const u8* e = prefix + 4 + 20 * i;
        h.m_dwMode = PrefixWord(e, swap);
        h.m_dwHeader1 = PrefixWord(e + 4, swap);
        h.m_dwHeader2 = PrefixWord(e + 8, swap);
        h.m_dwStartPos = PrefixWord(e + 12, swap);
        h.m_dwDataLen = PrefixWord(e + 16, swap);
    }
    const u64 bits = f->m_dwDataSize - kH263PrefixLen;
    for (u32 i = 0; i < count; ++i) {
        TZavH263Header& h = list.m_tZavH263Header[i];
        const bool last = i + 1 == count;
        const u64 next = last ? 0 : list.m_tZavH263Header[i + 1].m_dwStartPos;
        if (!Chains(h.m_dwStartPos, h.m_dwDataLen, last, next, bits)) {
            m_tZavSndStatistics.m_dwFrameLoseNum++;
            if (m_dwSendLogFlag & enLogFlag_Send_ParseError)
                ZavPrintf("[CZavNetSnd::ParasH263Head] packet %u does not chain: start %u len %u\n", i, h.m_dwStartPos,
                          h.m_dwDataLen);
            return ERROR_SND_H263_HEAD;
        }
        const u32 headLen = H263HeaderLen(h.m_dwMode);
        const u32 ebit = (h.m_dwHeader1 >> 24) & 7;
        u64 packLen;
        if (last)
            packLen = headLen + static_cast<u64>(h.m_dwDataLen);
        else
            packLen = headLen + (next - h.m_dwStartPos) + (h.m_dwMode != 3 && ebit ? 1 : 0);
        if (packLen > g_dwUdpMaxPackLen) {
            m_tZavSndStatistics.m_dwFrameLoseNum++;
            ZavPrintf("H263 pack too long. PackLen=%d\n", static_cast<s32>(packLen));
            return ERROR_SND_PACK_TOO_LONG;
        }
        // Mode 3 neither checks bit continuity nor updates m_byLastEBit.
        if (h.m_dwMode != 3) {
            const u8 sbit = static_cast<u8>((h.m_dwHeader1 >> 27) & 7);
            if ((m_byLastEBit || sbit) && m_byLastEBit + sbit != 8 && (m_dwSendLogFlag & enLogFlag_Send_FrameWarnning))
                ZavPrintf("[CZavNetSnd::ParasH263Head] Total:%d Cur pos:%d Last ebit:%d plus cur sbit:%d is not equal 8 \n",
                          count, i, m_byLastEBit, sbit);
            m_byLastEBit = static_cast<u8>(ebit);
        }
        h.m_dwDataLen = static_cast<u32>(packLen);  // now the packet length, header included
    }
    list.m_nNum = static_cast<s32>(count);
    return 0;
}

u16 CZavNetSnd::SendH263Pack(PFRAMEHDR f) {
    // Same flow as H.261: parse, send each packet in order, flush once at the end.
    const u16 err = ParasH263Head(f);
    if (err != 0) {
        m_pcRtp->ResetSeq();
        return err;
    }
    const TH263HeaderList& list = *m_ptH263HeaderList;
    u8* bits = f->m_pData + kH263PrefixLen;
    for (s32 i = 0; i < list.m_nNum; ++i) {
        const u16 ret = SendOneH263Pack(f, bits + list.m_tZavH263Header[i].m_dwStartPos, i);
        if (ret != 0) return FailVideoFrame(ret);
    }
    m_pcRtp->SendBySize(m_nMaxSendSize);
    return 0;
}

// Packet nIndex of the parsed list, its data at pData, with its RFC 2190 (mode A/B) or
// RFC 2429 (mode 3) header written into the bytes in front of the data.
u16 CZavNetSnd::SendOneH263Pack(PFRAMEHDR f, u8* pData, s32 nIndex) {
    if (!Created()) return ERROR_SND_NOCREATE_NETSND;
    if (!f || !m_ptH263HeaderList || nIndex < 0 || nIndex >= m_ptH263HeaderList->m_nNum) return ERROR_SND_PARAM;
    const TZavH263Header& h = m_ptH263HeaderList->m_tZavH263Header[nIndex];
    const u32 headLen = H263HeaderLen(h.m_dwMode);
    // The packet's length from the list includes its header and, after a shared byte,
    // that byte: all of it must lie inside the frame.
    if (h.m_dwDataLen < headLen || !InFrame(f, pData, headLen, h.m_dwDataLen - headLen)) return ERROR_SND_PARAM;
    u8* data = pData;
    s32 len = static_cast<s32>(h.m_dwDataLen);
    u8* payload;
    TRtpPack pack{};
    if (h.m_dwMode == 3) {
        TH263PlusHeader plus;
        const u16 header = static_cast<u16>(h.m_dwHeader1);
        if (!ParasH263PlusHead(header, &plus)) return ERROR_SND_PACK_TOO_LONG;
        // P set: the picture start code's two zero bytes are implied by the header.
        if (plus.pBit && len >= 4 && data[0] == 0 && data[1] == 0) {
            data += 2;
            len -= 2;
        }
        // After stripping, the 2-byte header lands on the two zero bytes themselves. Example: a
        // last packet with 10 data bytes starting 00 00 has list length 12 and is sent as the
        // header plus the 8 bytes after the zeros.
        payload = data - 2;
        payload[0] = static_cast<u8>(header >> 8);
        payload[1] = static_cast<u8>(header);
        pack.m_byPayload = WirePT(101);
    } else {
        payload = data - headLen;
        StoreBE32(payload, h.m_dwHeader1);
        if (h.m_dwMode == 1) StoreBE32(payload + 4, h.m_dwHeader2);
        // Modes other than 3 keep the frame's own payload type, 34 or 101.
        pack.m_byPayload = WirePT(f->m_byMediaType);
    }
    pack.m_dwTimeStamp = m_dwTimeStamp;
    pack.m_nPreBufSize = static_cast<s32>(kH263PrefixLen);
    pack.m_pRealData = payload;
    pack.m_nRealSize = len;
    pack.m_byMark = nIndex + 1 == m_ptH263HeaderList->m_nNum;
    const u16 ret = m_pcRtp->Write(pack, FALSE, FALSE);
    if (ret == 0) m_tZavSndStatistics.m_dwPackSendNum++;
    return ret;
}

// ---- H.264 ----

u16 CZavNetSnd::ParseH264Head(PFRAMEHDR f) {
    // Accepts two layouts. One is Annex B, where the frame starts with 00 00 00 01 and positions
    // exclude the start codes. The other is a leading table of host-order 32-bit NAL lengths,
    // ended by a zero, whose size depends on m_bHd. There, units follow the table back to back.
    TH264HeaderListNew& list = m_tNewH264HeaderList;
    list.m_dwNaluNum = 0;
    const u8* p = f->m_pData;
    const u32 size = f->m_dwDataSize;
    if (m_dwSendLogFlag & enLogFlag_Send_FrameInfo) ZavPrintf("HD Flag:%d,OOO1 Flag:%d\n", m_bHd, m_bH264Is00000001Flag);
    if (m_bH264Is00000001Flag) {
        if (size < 4 || !StartCode4(p)) {
            ZavPrintf("[vorlane]parse h264 fail, use 00-00-00-01 flag, first 4 byte:%u-%u-%u-%u\n", size > 0 ? p[0] : 0,
                      size > 1 ? p[1] : 0, size > 2 ? p[2] : 0, size > 3 ? p[3] : 0);
            return ERROR_SND_H264_HEAD;
        }
        u32 count = 0;
        u32 start = 4;
        // Each start code ends in a 01 byte: find those with the library's fast scan and
        // look back for the three zeros.
        for (u32 i = 4; i + 4 <= size;) {
            // The scan jumps to each 01 byte and checks the three bytes before it. A match records
            // the unit from start up to the code and continues after it. A 01 without three zeros
            // before it resumes the scan one byte past that point.
            const u8* one = static_cast<const u8*>(memchr(p + i + 3, 1, size - i - 3));
            if (!one) break;
            const u32 at = static_cast<u32>(one - p) - 3;
            if (!StartCode4(p + at)) {
                i = at + 1;
                continue;
            }
            // Reaching the limit leaves count at kMaxH264Nalu, which the check below refuses.
            if (count == kMaxH264Nalu) break;
            list.m_ptH264NalInfo[count++] = TH264NalInfo{start, at - start};
            start = at + 4;
            i = at + 4;
        }
        if (count == kMaxH264Nalu) {
            // More NAL units than the list holds: the frame is refused, not sent empty.
            ZavPrintf("[vorlane]h264 frame big than [%d] nalu\n", kMaxH264Nalu);
            printf("[vorlane]h264 frame big than [%d] nalu\n", kMaxH264Nalu);
            return ERROR_SND_H264_HEAD;
        }
        // The last unit runs to the end of the frame. A frame with a single start code yields one
        // unit from offset 4 to the end.
        list.m_ptH264NalInfo[count++] = TH264NalInfo{start, size - start};
        list.m_dwNaluNum = count;
        if (m_dwSendLogFlag & enLogFlag_Send_Addtional) {
            ZavPrintf("[vorlane]h264 use 00000001 flags, parse [%d] nalu\n", count);
            for (u32 i = 0; i < count; ++i)
                ZavPrintf("%d nalu first byte offset:[%d], len:[%d]\n", i, list.m_ptH264NalInfo[i].m_dwNalStartPos,
                          list.m_ptH264NalInfo[i].m_dwNalLen);
        }
        return 0;
    }
    const u32 tableLen = m_bHd ? kH264HdTableLen : kH264TableLen;
    // The frame must be at least as long as the table.
    if (size <= tableLen - 1) {
        if (m_dwSendLogFlag & enLogFlag_Send_ParseError)
            ZavPrintf("[CZavNetSnd::ParseH264Head] error frame length:%u!\n", size);
        return ERROR_SND_H264_HEAD;
    }
    // Example: table lengths 10, 20 and then 0 give units at tableLen with 10 bytes and at
    // tableLen + 10 with 20. The running sum keeps each unit inside the frame.
    u64 sum = tableLen;
    u32 count = 0;
    for (u32 i = 0; i < tableLen / 4; ++i) {
        const u32 len = LoadU32(p + 4 * i);
        if (len == 0) break;
        sum += len;
        if (len > size || sum > size) {
            if (m_dwSendLogFlag & enLogFlag_Send_ParseError)
                ZavPrintf(m_bHd ? "[CZavNetSnd::ParseH264Head 3] Parae fail frame len:%u, NALU[%u] len:%u, NALU len sum:%u!\n"
                                : "[CZavNetSnd::ParseH264Head 2] Parae fail frame len:%u, NALU[%u] len:%u, NALU len sum:%u!\n",
                          size, i, len, static_cast<u32>(sum));
            return ERROR_SND_H264_HEAD;
        }
        list.m_ptH264NalInfo[count++] = TH264NalInfo{static_cast<u32>(sum - len), len};
    }
    list.m_dwNaluNum = count;
    return 0;
}

u16 CZavNetSnd::SendH264Pack(PFRAMEHDR f) {
    // An empty frame returns success and sends nothing.
    if (f->m_dwDataSize == 0) return 0;
    m_bH264Is00000001Flag = f->m_dwDataSize >= 4 && StartCode4(f->m_pData);
    const u16 err = ParseH264Head(f);
    if (err != 0) {
        m_tZavSndStatistics.m_dwFrameLoseNum++;
        m_pcRtp->ResetSeq();
        return err;
    }
    for (u32 i = 0; i < m_tNewH264HeaderList.m_dwNaluNum; ++i) {
        const u16 ret = SendOneH264Pack(f, f->m_pData + m_tNewH264HeaderList.m_ptH264NalInfo[i].m_dwNalStartPos,
                                        static_cast<s32>(i));
        if (ret != 0) return FailVideoFrame(ret);
    }
    m_pcRtp->SendBySize(m_nMaxSendSize);
    return 0;
}

// HD length-table units carry their own start code, which is stripped here. A unit without one is
// skipped: it returns success and is counted in m_dwSliceNo0001. A unit that fits one piece goes
// out as a single NAL unit packet; a larger one goes out as FU-A fragments.
u16 CZavNetSnd::SendOneH264Pack(PFRAMEHDR f, u8* pNal, s32 nIndex) {
    const TH264HeaderListNew& list = m_tNewH264HeaderList;
    if (nIndex < 0 || static_cast<u32>(nIndex) >= list.m_dwNaluNum || !pNal) return ERROR_SND_PARAM;
    u32 len = list.m_ptH264NalInfo[nIndex].m_dwNalLen;
    const bool lastNal = static_cast<u32>(nIndex) + 1 == list.m_dwNaluNum;
    if (m_bHd && !m_bH264Is00000001Flag) {
        if (len < 4 || !StartCode4(pNal)) {
            m_dwSliceNo0001++;
            m_pcRtp->ResetSeq();
            if (m_dwSendLogFlag & enLogFlag_Send_ParseError) ZavPrintf("[SendOneH264Pack]-->slice not 0001 start!\n");
            return 0;
        }
        pNal += 4;
        len -= 4;
    }
    if (g_bH264SliceClear0) {
        const u32 before = len;
        while (len > 1 && pNal[len - 1] == 0) len--;
        if (len != before && (m_dwSendLogFlag & enLogFlag_Send_Addtional))
            ZavPrintf("[SendOneH264Pack]-->ClearSlic NaluNum.%d, Pos.%d, len:%d.%d\n", list.m_dwNaluNum, nIndex, before, len);
    }
    // A unit trimmed to zero length is skipped with success.
    if (len == 0) return 0;
    const u32 piece = m_bFregmentSlice ? g_dwUdpMaxEncryptPackLen - 2 : g_dwUdpMaxPackLen - 14;
    // Fragments carry len - 1 bytes, because the NAL header byte is replaced by the two FU bytes.
    // Example: with 1000-byte pieces, a 3001-byte unit gives 3 fragments of 1000, and a 1001-byte
    // unit gives n = 1 and is sent whole.
    const u32 n = (len - 1 + piece - 1) / piece;
    TRtpPack pack{};
    pack.m_byPayload = WirePT(106);
    pack.m_dwTimeStamp = m_dwTimeStamp;
    (void)f;
    if (n <= 1) {
        pack.m_pRealData = pNal;
        pack.m_nRealSize = static_cast<s32>(len);
        pack.m_byMark = lastNal;
        const u16 ret = m_pcRtp->Write(pack, FALSE, FALSE);
        if (ret == 0) m_tZavSndStatistics.m_dwPackSendNum++;
        return ret;
    }
    if (m_dwSendLogFlag & enLogFlag_Send_Addtional) ZavPrintf("[SendOneH264Pack] Frame ID:%u Slice!\n", m_dwFrameId);
    const u8 h = pNal[0];
    const u8 type = h & 0x1F;
    const u8* rest = pNal + 1;
    u32 left = len - 1;
    // Each fragment is its two FU bytes and a run of the NAL unit: the session builds it
    // where it is kept, copying the run straight from the frame.
    u8 fu[2];
    // The FU indicator keeps the F and NRI bits of the NAL header with type 28. The FU header sets
    // S on the first fragment and E on the last, plus the original type.
    fu[0] = static_cast<u8>((h & 0xE0) | 28);
    for (u32 k = 0; k < n; ++k) {
        const bool first = k == 0;
        const bool last = k + 1 == n;
        const u32 take = last ? left : piece;
        fu[1] = static_cast<u8>((first ? 0x80 : 0) | (last ? 0x40 : 0) | type);
        pack.m_pRealData = const_cast<u8*>(rest);
        pack.m_nRealSize = static_cast<s32>(take);
        // The RTP mark goes only on the last fragment of the frame's last NAL unit.
        pack.m_byMark = last && lastNal;
        const u16 ret = m_pcRtp->WritePrefixed(pack, fu, 2, FALSE);
        if (ret != 0) return ret;
        rest += take;
        left -= take;
    }
    m_tZavSndStatistics.m_dwPackSendNum++;
    return 0;
}

}  // namespace zav
