// Legacy receiver frame assembly: the slots of one finished frame become one frame in the
// frame buffer (H.261 and H.263 with bit joining, H.263+, H.264 with its length table,
// MPEG from its single block) and go to the frame callback. Every copy is checked against
// the frame buffer first: a peer chooses the payload sizes.
#include <stddef.h>
#include <string.h>

#include "source/common/vorl_byteorder.h"
#include "source/media/zav_impl/zav_common.h"
#include "source/media/zav_impl/zav_netrcv.h"

namespace zav {

namespace {

u32 LoadLe32(const u8* p) {
    return p[0] | (static_cast<u32>(p[1]) << 8) | (static_cast<u32>(p[2]) << 16) | (static_cast<u32>(p[3]) << 24);
}

// Writes v least significant byte first, the layout LoadLe32 reads back; both H.264 length tables
// use it.
void StoreLe32(u8* p, u32 v) {
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
    p[2] = static_cast<u8>(v >> 16);
    p[3] = static_cast<u8>(v >> 24);
}

// Clears the unused low `ebit` bits of the frame's last byte and appends the H.261
// macroblock-address stuffing code (0000 0001 111, repeated) from the first unused bit
// until an appended byte is 0x0F. Returns the bytes appended (at most 11).
u32 AppendH261Stuffing(u8* pLast, u32 ebit) {
    constexpr u32 kCode = 0x00F;  // 11 bits
    u32 phase = 0;
    // Yields the 11-bit code most significant bit first and wraps every 11 calls, so successive
    // bits repeat the code with no gap across byte boundaries.
    auto next = [&]() {
        const u32 bit = (kCode >> (10 - phase)) & 1;
        phase = (phase + 1) % 11;
        return bit;
    };
    // Keeps the 8 - ebit bits the frame already used; with ebit 3 the mask is 0xF8, and the three
    // freed low bits take the first code bits.
    u8 cur = static_cast<u8>(*pLast & (0xFF << ebit));
    for (u32 bit = 8 - ebit; bit < 8; ++bit) cur = static_cast<u8>(cur | (next() << (7 - bit)));
    *pLast = cur;
    u32 appended = 0;
    // A 0x0F byte appears exactly where a code ends, after m bytes once ebit + 8m is a multiple of
    // 11. With ebit 3 that is m = 1: three zero bits go into the last byte, then 0000 1111 is
    // appended. Because 8 and 11 share no factor, some m from 1 to 11 always works.
    while (appended < 11) {
        u8 b = 0;
        for (int j = 0; j < 8; ++j) b = static_cast<u8>((b << 1) | next());
        pLast[1 + appended++] = b;
        if (b == 0x0F) break;
    }
    return appended;
}

// Where the next list entry's data starts: right after the previous entry's, one byte
// earlier when the previous packet ended inside a byte that the new one shares.
template <typename Entry>
u32 NextStartPos(const Entry* pEntries, s32 nNum, u32 Entry::*pLen, u8 byLastEbit) {
    // An empty list starts at offset 0.
    if (nNum <= 0) return 0;
    const u32 end = pEntries[nNum - 1].m_dwStartPos + pEntries[nNum - 1].*pLen;
    // A nonzero ebit means the new packet starts on the previous packet's last byte: a previous
    // entry at 0 with length 100 and ebit 3 gives 99. An end of 0 stays 0.
    return byLastEbit && end ? end - 1 : end;
}

}  // namespace

// Appends one entry to m_tH261HeaderList: the start offset, the 4 header bytes read big-endian,
// and the payload length. A null header or a full list drops the entry silently, so the list can
// hold fewer entries than the frame has packets.
void CZavNetRcv::SaveH261HeadList(u8* pHeader, u32 dwPackLen, u8 byLastEbit) {
    TH261HeaderList& list = m_tH261HeaderList;
    if (!pHeader || list.m_nNum < 0 || list.m_nNum >= kMaxH261Packets) return;
    TZavH261Header& e = list.m_tzavH261Header[list.m_nNum];
    e.m_dwStartPos = NextStartPos(list.m_tzavH261Header, list.m_nNum, &TZavH261Header::m_dwPackLen, byLastEbit);
    e.m_dwHeader = vorl_get_be32(pHeader);
    e.m_dwPackLen = dwPackLen;
    list.m_nNum++;
}

// dwHeaderLen tells the RFC 2190 mode: 4 mode A, 8 mode B, 12 mode C.
void CZavNetRcv::SaveH263HeadList(u8* pHeader, u32 dwPackLen, u8 byLastEbit, u32 dwHeaderLen) {
    TH263HeaderList& list = m_tH263HeaderList;
    if (!pHeader || list.m_nNum < 0 || list.m_nNum >= kMaxH263Packets) return;
    if (dwHeaderLen != 4 && dwHeaderLen != 8 && dwHeaderLen != 12) return;
    // Header lengths 4, 8 and 12 map to modes 0, 1 and 2.
    const u32 mode = dwHeaderLen / 4 - 1;
    TZavH263Header& e = list.m_tZavH263Header[list.m_nNum];
    e.m_dwStartPos = NextStartPos(list.m_tZavH263Header, list.m_nNum, &TZavH263Header::m_dwDataLen, byLastEbit);
    e.m_dwMode = mode;
    e.m_dwHeader1 = vorl_get_be32(pHeader);
    // Only the first 8 header bytes are kept; mode 0 leaves header 2 at zero.
    e.m_dwHeader2 = mode ? vorl_get_be32(pHeader + 4) : 0;
    e.m_dwDataLen = dwPackLen;
    list.m_nNum++;
}

// H.263+ packets share no byte; the 2-byte header goes into the low half of header 1.
void CZavNetRcv::SaveH263PlusHeadList(u8* pHeader, u32 dwPackLen) {
    TH263HeaderList& list = m_tH263HeaderList;
    if (!pHeader || list.m_nNum < 0 || list.m_nNum >= kMaxH263Packets) return;
    TZavH263Header& e = list.m_tZavH263Header[list.m_nNum];
    e.m_dwStartPos = NextStartPos(list.m_tZavH263Header, list.m_nNum, &TZavH263Header::m_dwDataLen, 0);
    // Mode 3 marks an H.263+ entry in the list it shares with H.263.
    e.m_dwMode = 3;
    // The two header bytes are read big-endian: 0x12 0x34 gives 0x1234.
    e.m_dwHeader1 = static_cast<u32>(pHeader[0] << 8 | pHeader[1]);
    e.m_dwHeader2 = 0;
    e.m_dwDataLen = dwPackLen;
    list.m_nNum++;
}

// The H.261/H.263 frame limit, plus the room check every copy needs: the session admits
// payloads far larger than the 1450 bytes the limit leaves free.
bool CZavNetRcv::AppendToFrame(u32& dwWritten, const u8*, u32 dwLen, u8 byJoinEbit, bool& bTooLarge) {
    // room is the whole 2 × m_dwMaxFrameSize buffer. The write position limit is room - 1450 when
    // that still exceeds m_dwMaxFrameSize, else m_dwMaxFrameSize: a maximum of 100000 gives
    // 198550, and a maximum of 1000 gives 1000.
    const u32 room = 2 * m_dwMaxFrameSize;
    const u32 limit = room > 1450 && room - 1450 > m_dwMaxFrameSize ? room - 1450 : m_dwMaxFrameSize;
    // A joined packet starts on the previous last byte, so its end is checked from one byte back.
    const u32 at = byJoinEbit && dwWritten ? dwWritten - 1 : dwWritten;
    // bTooLarge is sticky: once one packet fails, every later call for the same frame refuses as
    // well.
    if (bTooLarge || dwWritten >= limit || static_cast<u64>(at) + dwLen > room) {
        bTooLarge = true;
        return false;
    }
    return true;
}

// The list goes in front of the frame, where the sender takes its prefix from; only the
// count and the entries in use are written (the rest of the prefix carries nothing).
void CZavNetRcv::CopyH263List(u8* pFrame) {
    // The size covers the count and only the m_nNum entries in use, so unused entries are never
    // copied.
    const size_t used = offsetof(TH263HeaderList, m_tZavH263Header) +
                        static_cast<size_t>(m_tH263HeaderList.m_nNum) * sizeof(TZavH263Header);
    // pFrame must have kH263PrefixLen writable bytes in front of it; the list is placed at the
    // start of that prefix.
    ZavCopy(pFrame - kH263PrefixLen, &m_tH263HeaderList, used);
}

// Fills the shared m_FrmHdr and counts the frame: frame number and frame ID advance on every call,
// whether or not the frame is delivered afterwards. The rate is fixed at 25, and the timestamp is
// the first slot's raw value.
void CZavNetRcv::StampVideoFrame(u8* buf, u32 size, s32 nStartPos) {
    m_tRcvStatistics.m_dwFrameNum++;
    m_FrmHdr.m_byFrameRate = 25;
    m_FrmHdr.m_pData = buf;
    m_FrmHdr.m_dwPreBufSize = 0;
    m_FrmHdr.m_dwFrameID++;
    m_tRcvStatus.m_dwFrameID = m_FrmHdr.m_dwFrameID;
    m_FrmHdr.m_dwDataSize = size;
    m_FrmHdr.m_byMediaType = m_tLastInfo.m_byMediaType;
    m_FrmHdr.m_dwTimeStamp = m_atPackets[nStartPos].m_dwTS;
    m_FrmHdr.m_dwSSRC = m_tLastInfo.m_dwSSRC;
}

// Logs the frame when enabled, then calls the callback with m_FrmHdr; every caller checks
// m_pFrameCallBackHandler first.
void CZavNetRcv::DeliverVideo(const char* pszWho) {
    if (Flag(enLogFlag_Recv_CallBackVid))
        ZavPrintf("[%s] FRAME Info:m_byMediaType=%d, m_dwTimeStamp=%u, m_dwFrameID=%u, m_dwDataSize=%u, m_bKeyFrame=%d, "
                  "m_wVideoWidth=%d, m_wVideoHeight=%d\n",
                  pszWho, m_FrmHdr.m_byMediaType, m_FrmHdr.m_dwTimeStamp, m_FrmHdr.m_dwFrameID, m_FrmHdr.m_dwDataSize,
                  m_FrmHdr.m_tVideoParam.m_bKeyFrame, m_FrmHdr.m_tVideoParam.m_wVideoWidth,
                  m_FrmHdr.m_tVideoParam.m_wVideoHeight);
    m_pFrameCallBackHandler(&m_FrmHdr, m_pContext);
}

s32 CZavNetRcv::CompagesH261AndCB(s32 nStartPos, s32 nEndPos) {
    const s32 n = m_nPacketBuffNum;
    u8* const buf = m_pFrameBuf;
    // The list is rebuilt for each frame from an empty value.
    m_tH261HeaderList = TH261HeaderList{};
    u32 written = 0;
    u8 ebit = 0;
    bool tooLarge = false;
    TH261Header last{};
    // Walks nStartPos through nEndPos inclusive. The & (n - 1) wrap covers the ring only when
    // m_nPacketBuffNum is a power of two; with 256, slot 255 steps to 0.
    for (s32 k = nStartPos;; k = (k + 1) & (n - 1)) {
        TPacketInfo& slot = m_atPackets[k];
        // A slot with no packet adds nothing, so later data follows the earlier data directly.
        if (slot.m_bUsed) {
            u32 hl = 0;
            TH261Header h{};
            ParasH261Head(slot.m_abyHeader, &hl, &h);
            last = h;
            const u32 size = slot.m_ptDataBuff ? m_cListBuffMgr.GetBuffSize(slot.m_ptDataBuff) : 0;
            // The previous ebit is joined only onto a packet that brings data; an empty packet
            // starts at written.
            const u8 join = size ? ebit : 0;
            if (AppendToFrame(written, nullptr, size, join, tooLarge)) {
                const u32 at = join && written ? written - 1 : written;
                // Saves the previous packet's used high bits of the shared byte before ReadBuff
                // overwrites it.
                const u8 kept = at < written ? static_cast<u8>((0xFF << join) & buf[at]) : 0;
                if (size) m_cListBuffMgr.ReadBuff(slot.m_ptDataBuff, buf + at);
                // Merges the old high 8 - join bits with the new byte's low join bits: old 0xA8
                // with join 3 and new 0x15 give 0xA8 + 0x05 = 0xAD.
                if (at < written) buf[at] = static_cast<u8>((buf[at] & (0xFF >> (8 - join))) + kept);
                SaveH261HeadList(slot.m_abyHeader, size, join);
                // The shared byte counts once, so a joined packet moves written by size - 1.
                written = at + size;
                ebit = static_cast<u8>(h.eBit);
            }
        }
        if (k == nEndPos) break;
    }
    u16 width = 0, height = 0;
    // Fewer than 5 bytes are not analysed. A failed analysis is only logged, and the frame still
    // goes out with width and height 0.
    if (written < 5 || !Stdh261_H261Analyzer(buf, &width, &height)) {
        if (Flag(enLogFlag_Recv_LostPacket))
            ZavPrintf("[CompagesH261AndCB] Exception, GetH261PicInfo Err. timestamp=%u\n", m_atPackets[nStartPos].m_dwTS);
    }
    StampVideoFrame(buf, written, nStartPos);
    // The key-frame flag comes from the i field of the last parsed header.
    m_FrmHdr.m_tVideoParam.m_bKeyFrame = last.i;
    m_FrmHdr.m_tVideoParam.m_wVideoWidth = width;
    m_FrmHdr.m_tVideoParam.m_wVideoHeight = height;
    // An oversized frame is still stamped and delivered, with size 0.
    if (tooLarge) {
        m_FrmHdr.m_dwDataSize = 0;
        if (Flag(enLogFlag_Recv_LostFrame))
            ZavPrintf("[CompagesH261AndCB]-->the frame is larger than max frame size,discad it!\n");
    }
    // The whole TH261HeaderList, including unused entries, goes directly in front of the buffer.
    memcpy(buf - sizeof(TH261HeaderList), &m_tH261HeaderList, sizeof(TH261HeaderList));
    const u32 size = m_FrmHdr.m_dwDataSize;
    // Stuffing is added only when the last byte has 1 to 7 unused bits and the frame ends more
    // than 11 bytes below m_dwMaxFrameSize, since AppendH261Stuffing can add up to 11.
    if (ebit >= 1 && ebit <= 7 && size > 0 && m_dwMaxFrameSize > 11 && size < m_dwMaxFrameSize - 11)
        m_FrmHdr.m_dwDataSize += AppendH261Stuffing(buf + size - 1, ebit);
    if (m_bRcvStart && m_pFrameCallBackHandler) {
        // The timestamp is divided by 90 only on delivery: 180000 becomes 2000.
        m_FrmHdr.m_dwTimeStamp /= 90;
        DoRecordFrame(&m_FrmHdr, width, height);
        DeliverVideo("CompagesH261AndCB");
    }
    return 0;
}

s32 CZavNetRcv::CompagesH263AndCB(s32 nStartPos, s32 nEndPos) {
    const s32 n = m_nPacketBuffNum;
    u8* const buf = m_pFrameBuf;
    // Only the count is reset; stale entries past it are never copied by CopyH263List.
    m_tH263HeaderList.m_nNum = 0;
    u32 written = 0;
    u8 ebit = 0;
    bool tooLarge = false;
    bool modeC = false;
    s32 lastP = 0;
    for (s32 k = nStartPos;; k = (k + 1) & (n - 1)) {
        TPacketInfo& slot = m_atPackets[k];
        if (slot.m_bUsed) {
            u32 hl = 0;
            TH263Header h{};
            ParasH263Head(slot.m_abyHeader, &hl, &h);
            if (hl == 0) return 0;  // a header that no longer parses: nothing is delivered
            lastP = h.p;
            // f 0 gives mode 0; f with p gives mode 2; f without p gives mode 1.
            const u32 mode = h.f == 0 ? 0 : (h.p ? 2 : 1);
            // A slot copied into the frame on arrival carries its length in m_dwFrameLen; a slot
            // that still has a data buffer takes that buffer's size instead.
            u32 size = slot.m_bInFrame ? slot.m_dwFrameLen : 0;
            if (slot.m_ptDataBuff) size = m_cListBuffMgr.GetBuffSize(slot.m_ptDataBuff);
            const u8 join = size ? ebit : 0;
            // This is only logged: start bits that don't complement the previous end bits are
            // still joined as usual.
            if (join && written && static_cast<u32>(join + h.sBit) != 8 && Flag(enLogFlag_Recv_ErrorInfo))
                ZavPrintf("h263 byLastEndBit + tH263Header.sBit) != 8 \n");
            if (AppendToFrame(written, nullptr, size, join, tooLarge)) {
                const u32 at = join && written ? written - 1 : written;
                if (slot.m_bInFrame) {
                    // Copied and joined on arrival; only from the frame's start, in order.
                    if (at != slot.m_dwFrameAt) return 0;
                } else {
                    const u8 kept = at < written ? static_cast<u8>((0xFF << join) & buf[at]) : 0;
                    if (size) m_cListBuffMgr.ReadBuff(slot.m_ptDataBuff, buf + at);
                    if (at < written) buf[at] = static_cast<u8>((buf[at] & (0xFF >> (8 - join))) + kept);
                }
                // The first mode 2 packet empties the list and stops all further saving, so such a
                // frame carries a list with count 0.
                if (mode == 2 && !modeC) {
                    modeC = true;
                    m_tH263HeaderList.m_nNum = 0;
                }
                if (!modeC) SaveH263HeadList(slot.m_abyHeader, size, join, hl);
                written = at + size;
                ebit = static_cast<u8>(h.eBit);
            }
        }
        if (k == nEndPos) break;
    }
    // An oversized frame is stamped with size 0, but the picture parse below still reads written
    // bytes.
    StampVideoFrame(buf, tooLarge ? 0 : written, nStartPos);
    if (tooLarge && Flag(enLogFlag_Recv_ErrorInfo))
        ZavPrintf("[CompagesH263AndCB]-->the frame is larger than max frame size,discad it!\n");
    TH263DecFrameHeader pic{};
    // When the parser rejects the picture header, the call ends after stamping: the frame ID is
    // used, but nothing is delivered.
    if (!Stdh263_GetH263PicInfo(buf, static_cast<s32>(written), &pic)) {
        if (Flag(enLogFlag_Recv_LostFrame)) ZavPrintf("[CompagesH263AndCB] Exception, GetH263PicInfo Err   \n");
        return 0;
    }
    // Picture type 0 marks a key frame.
    m_FrmHdr.m_tVideoParam.m_bKeyFrame = pic.s16PictureType == 0;
    m_FrmHdr.m_tVideoParam.m_wVideoWidth = static_cast<u16>(pic.s32Width);
    m_FrmHdr.m_tVideoParam.m_wVideoHeight = static_cast<u16>(pic.s32Height);
    CopyH263List(buf);
    // A frame whose last parsed header has p set is counted but not delivered.
    if (m_bRcvStart && lastP == 0 && m_pFrameCallBackHandler) {
        m_FrmHdr.m_dwTimeStamp /= 90;
        DoRecordFrame(&m_FrmHdr, pic.s32Width, pic.s32Height);
        DeliverVideo("CompagesH263AndCB");
    }
    return 0;
}

s32 CZavNetRcv::CompagesH263PlusAndCB(s32 nStartPos, s32 nEndPos) {
    const s32 n = m_nPacketBuffNum;
    u8* const buf = m_pFrameBuf;
    // H.263+ keeps its entries in the H.263 list.
    m_tH263HeaderList.m_nNum = 0;
    u32 written = 0;
    bool tooLarge = false;
    for (s32 k = nStartPos;; k = (k + 1) & (n - 1)) {
        TPacketInfo& slot = m_atPackets[k];
        if (slot.m_bUsed) {
            const u16 word = static_cast<u16>((slot.m_abyHeader[0] << 8) | slot.m_abyHeader[1]);
            TH263PlusHeader h{};
            // An unparsable 2-byte header ends the call before stamping, so no frame ID is used.
            if (!zav::ParasH263PlusHead(word, &h)) return 0;
            const u32 size = slot.m_ptDataBuff ? m_cListBuffMgr.GetBuffSize(slot.m_ptDataBuff) : 0;
            // With the P bit set, two zero bytes are written in front of the payload and counted
            // in its length: a 998-byte payload adds 1000.
            const u32 add = size + (h.pBit ? 2 : 0);
            if (AppendToFrame(written, nullptr, add, 0, tooLarge)) {
                if (h.pBit) {
                    buf[written] = 0;
                    buf[written + 1] = 0;
                }
                if (size) m_cListBuffMgr.ReadBuff(slot.m_ptDataBuff, buf + written + (h.pBit ? 2 : 0));
                // The list entry records the length including those two bytes.
                SaveH263PlusHeadList(slot.m_abyHeader, add);
                written += add;
            }
        }
        if (k == nEndPos) break;
    }
    StampVideoFrame(buf, tooLarge ? 0 : written, nStartPos);
    if (tooLarge && Flag(enLogFlag_Recv_LostFrame))
        ZavPrintf("[CompagesH263PlusAndCB]-->the frame is larger than max frame size,discad it!\n");
    TH263DecFrameHeader pic{};
    if (!Stdh263_GetH263PicInfo(buf, static_cast<s32>(written), &pic)) {
        if (Flag(enLogFlag_Recv_LostFrame)) ZavPrintf("[CompagesH263PlusAndCB] Exception, CompagesH263PlusAndCB Err   \n");
        return 0;
    }
    m_FrmHdr.m_tVideoParam.m_bKeyFrame = pic.s16PictureType == 0;
    m_FrmHdr.m_tVideoParam.m_wVideoWidth = static_cast<u16>(pic.s32Width);
    m_FrmHdr.m_tVideoParam.m_wVideoHeight = static_cast<u16>(pic.s32Height);
    CopyH263List(buf);
    if (m_bRcvStart && m_pFrameCallBackHandler) {
        m_FrmHdr.m_dwTimeStamp /= 90;
        DoRecordFrame(&m_FrmHdr, pic.s32Width, pic.s32Height);
        DeliverVideo("CompagesH263PlusAndCB");
    }
    return 0;
}

s32 CZavNetRcv::CompagesH264AndCB(s32 nStartPos, s32 nEndPos) {
    const s32 n = m_nPacketBuffNum;
    u8* const buf = m_pFrameBuf;
    // room is the whole frame buffer; the length table takes its first kH264TableLen bytes.
    const u64 room = 2ull * m_dwMaxFrameSize;
    if (room < kH264TableLen) return 0;
    // Zeroing the table leaves 0 in every unused length slot.
    memset(buf, 0, kH264TableLen);
    u32 payload = 0;
    u32 count = 0;
    BOOL32 key = FALSE;
    s32 stop = nEndPos;
    for (s32 k = nStartPos;; k = (k + 1) & (n - 1)) {
        TPacketInfo& slot = m_atPackets[k];
        if (slot.m_bUsed) {
            const u32 size = slot.m_ptDataBuff ? m_cListBuffMgr.GetBuffSize(slot.m_ptDataBuff) : 0;
            const u64 have = static_cast<u64>(kH264TableLen) + payload;
            // Copying stops, keeping what it has, once the filled size plus 1500 would exceed room
            // or this packet would not fit; stop marks the slot whose header then describes the
            // frame.
            if (have + 1500 > room || have + size > room) {
                ZavPrintf("[h264 callback] pack:%d size too max, size:%d!\n", slot.m_wSN, payload);
                stop = k;
                break;
            }
            if (count == kRcvH264MaxPackets) {
                // The table holds 128 lengths; a longer frame is given up, never let into
                // the payload area.
                if (Flag(enLogFlag_Recv_LostFrame))
                    ZavPrintf("[CompagesH264AndCB] more than %u packets, frame dropped\n", kRcvH264MaxPackets);
                // The counters advance as StampVideoFrame would, but m_FrmHdr keeps its previous
                // fields and no callback runs.
                m_tRcvStatistics.m_dwFrameNum++;
                m_FrmHdr.m_dwFrameID++;
                m_tRcvStatus.m_dwFrameID = m_FrmHdr.m_dwFrameID;
                return 0;
            }
            if (size) m_cListBuffMgr.ReadBuff(slot.m_ptDataBuff, buf + kH264TableLen + payload);
            // Lengths go into 4-byte little-endian slots in packet order: sizes 1200 and 300 fill
            // the first two slots, and 1500 payload bytes follow the table.
            StoreLe32(buf + 4 * count, size);
            count++;
            payload += size;
            // One key-marked slot makes the whole frame key.
            if (slot.m_bKeyFrame) key = TRUE;
        }
        if (k == nEndPos) break;
    }
    // Width, height and the PPS and SPS flags come from the header bytes of the stop slot, which
    // is nEndPos or the slot where copying stopped; memcpy reads them in host byte order.
    const u8* h = m_atPackets[stop].m_abyHeader;
    u16 width, height;
    u32 pps, sps;
    memcpy(&width, h, 2);
    memcpy(&height, h + 2, 2);
    memcpy(&pps, h + 4, 4);
    memcpy(&sps, h + 8, 4);
    // The size counts the table plus the payload.
    StampVideoFrame(buf, kH264TableLen + payload, nStartPos);
    m_FrmHdr.m_tVideoParam.m_wVideoWidth = width;
    m_FrmHdr.m_tVideoParam.m_wVideoHeight = height;
    m_FrmHdr.m_tVideoParam.m_bKeyFrame = key;
    // Without a started receiver or a callback, the frame is stamped and counted but not
    // delivered.
    if (!m_bRcvStart || !m_pFrameCallBackHandler) {
        if (Flag(enLogFlag_Recv_LostFrame))
            ZavPrintf("h264 not callback. RcvStart=%d IsValidPPS=%d IsValidSPS=%d\n", m_bRcvStart, pps, sps);
        return 0;
    }
    // A missing PPS or SPS flag still delivers the frame, with size 0 and no dimensions; zero
    // dimensions alone clear only the key flag.
    if (pps && sps) {
        if (width == 0 || height == 0) m_FrmHdr.m_tVideoParam.m_bKeyFrame = FALSE;
    } else {
        m_FrmHdr.m_dwDataSize = 0;
        m_FrmHdr.m_tVideoParam.m_wVideoWidth = 0;
        m_FrmHdr.m_tVideoParam.m_wVideoHeight = 0;
        m_FrmHdr.m_tVideoParam.m_bKeyFrame = FALSE;
        if (Flag(enLogFlag_Recv_ErrorInfo))
            ZavPrintf("[CompagesH264AndCB] Failed. IsValidPPS=%d IsValidSPS=%d\n", pps, sps);
    }
    m_FrmHdr.m_dwTimeStamp /= 90;
    DeliverVideo("CompagesH264AndCB");
    return 0;
}

s32 CZavNetRcv::CompagesMpeg4AndCB(s32 nStartPos, s32 nEndPos) {
    const s32 n = m_nPacketBuffNum;
    const TPacketInfo& first = m_atPackets[nStartPos];
    TPacketInfo& last = m_atPackets[nEndPos];
    // Counts the slots in the range, both ends included, across the wrap: n 256, start 250 and end
    // 3 give (-247 & 255) + 1 = 10.
    const s32 span = ((nEndPos - nStartPos) & (n - 1)) + 1;
    // Byte 0 of the first slot's header must equal that slot count, and byte 1 must be 1.
    const u8 count = first.m_abyHeader[0];
    const u8 index = first.m_abyHeader[1];
    // The last slot must hold a data buffer, which carries the whole frame.
    bool ok = first.m_bUsed && last.m_ptDataBuff && index == 1;
    if (ok && count != span) {
        ZavPrintf("Pack Num Error.\n");
        ok = false;
    }
    // A rejected frame advances the counters, leaves the rest of m_FrmHdr untouched and delivers
    // nothing.
    if (!ok) {
        m_FrmHdr.m_dwFrameID++;
        m_tRcvStatus.m_dwFrameID = m_FrmHdr.m_dwFrameID;
        m_tRcvStatistics.m_dwFrameNum++;
        return 0;
    }
    // m_FrmHdr points into the last slot's buffer, sized by its m_dwRealLen; nothing goes through
    // m_pFrameBuf.
    m_FrmHdr.m_pData = last.m_ptDataBuff->GetBuffPtr();
    m_FrmHdr.m_dwDataSize = last.m_ptDataBuff->m_dwRealLen;
    for (s32 k = nStartPos;; k = (k + 1) & (n - 1)) {
        const TPacketInfo& slot = m_atPackets[k];
        // Every used, marked slot rewrites these fields, so the last one in the range wins: byte 2
        // is the key flag, byte 3 the rate, bytes 4-7 the frame ID, and bytes 8-11 width and
        // height, all big-endian.
        if (slot.m_bUsed && slot.m_bMark) {
            const u8* h = slot.m_abyHeader;
            m_FrmHdr.m_tVideoParam.m_bKeyFrame = h[2];
            m_FrmHdr.m_byFrameRate = h[3];
            m_FrmHdr.m_dwFrameID = vorl_get_be32(h + 4);
            m_FrmHdr.m_tVideoParam.m_wVideoWidth = static_cast<u16>((h[8] << 8) | h[9]);
            m_FrmHdr.m_tVideoParam.m_wVideoHeight = static_cast<u16>((h[10] << 8) | h[11]);
        }
        if (k == nEndPos) break;
    }
    m_tRcvStatistics.m_dwFrameNum++;
    m_FrmHdr.m_dwPreBufSize = 0;
    // The first slot's timestamp is delivered as it is, with no division by 90.
    m_FrmHdr.m_dwTimeStamp = first.m_dwTS;
    m_FrmHdr.m_byMediaType = m_tLastInfo.m_byMediaType;
    m_FrmHdr.m_dwSSRC = m_tLastInfo.m_dwSSRC;
    m_tRcvStatus.m_dwFrameID = m_FrmHdr.m_dwFrameID;
    if (m_bRcvStart && m_pFrameCallBackHandler) {
        DoRecordFrame(&m_FrmHdr, m_FrmHdr.m_tVideoParam.m_wVideoWidth, m_FrmHdr.m_tVideoParam.m_wVideoHeight);
        DeliverVideo("CompagesMpeg4AndCB");
    } else if (Flag(enLogFlag_Recv_LostFrame)) {
        ZavPrintf("CompagesMpeg4AndCB not callback. RcvStart=%d g_bInterRcvCallBack=%d, m_pFrameCallBackHandler=%x\n",
                  m_bRcvStart, 1, static_cast<unsigned>(reinterpret_cast<uintptr_t>(m_pFrameCallBackHandler)));
    }
    return 0;
}

// --- H.264 delimited by the bitstream (a peer variant; g_bH264NotDelimitedByTs is off) ---
//
// Kept small on purpose: one call walks the given slots once, joins FU-A fragments into
// Annex B units at frame buffer + 2048 with their lengths in the first 2048 bytes, and
// hands the pending frame on whenever CheckNextFrame sees a new one start. The pending
// frame lives in m_dwFrameDataSizeForMorvek / m_dwFrameNualSizeForMorvek across calls.
// In HD mode a finished unit is zero-padded to a multiple of 4 bytes, its table length
// with it, as the HD table layout has them. A call never returns 1: it covers the whole
// slot range itself, so the pass needs no second call.

namespace {

// Whether an FU-A start fragment's unit (NAL header nal, slice data from body) is an I
// slice: slice_type read after first_mb_in_slice. A fragment that ends before the slice
// header goes on past slice_type is not taken for one.
bool FuaStartIsISlice(u8 nal, const u8* body, u32 len) {
    // Only NAL types 1 and 5, the coded slices, are tested.
    const u8 type = nal & 0x1F;
    if (type != 1 && type != 5) return false;
    TBitStream s;
    // body begins after the NAL header, where the slice header starts.
    stdh264_bs_init(&s, const_cast<u8*>(body), static_cast<s32>(len));
    Tstdh264Dec_SliceHeaderData h{};
    stdh264_FirstPartOfSliceHeader(&s, &h);
    // eof means the fragment ended inside the fields just read, so slice_type is not trusted.
    return !stdh264_bs_eof(&s) && h.slice_type == I_SLICE;
}

}  // namespace

// Forgets the pending frame and the SPS and key state, so gathering waits until CheckNextFrame
// sees a new frame start; it zeroes at most the first 512 bytes of the frame buffer.
void CZavNetRcv::ClearMorvekPara() {
    m_dwFrameDataSizeForMorvek = 0;
    m_dwFrameNualSizeForMorvek = 0;
    m_bLastIsSPS = FALSE;
    m_bLastIsKeyFrame = FALSE;
    m_bMorvekStarted = FALSE;
    if (m_pFrameBuf) memset(m_pFrameBuf, 0, m_dwMaxFrameSize < 512 ? m_dwMaxFrameSize : 512);
}

// Decides whether a NAL unit opens a new frame, carrying m_bLastIsSPS between calls. An SPS (type
// 7) does and sets the flag. A slice of types 1 to 5 with first_mb_in_slice 0 does, unless it is
// the first such slice after that SPS, which clears the flag. Anything else does not: SPS gives
// TRUE, the next slice at mb 0 gives FALSE, the following picture's slice at mb 0 gives TRUE.
BOOL32 CZavNetRcv::CheckNextFrame(u8* pNal, u32 dwLen) {
    if (!pNal || dwLen < 1) return FALSE;
    const u8 type = pNal[0] & 0x1F;
    if (type == 7) {
        m_bLastIsSPS = TRUE;
        return TRUE;
    }
    if (type >= 1 && type <= 5 && dwLen >= 2) {
        u8 copy[16] = {};
        // Up to 15 bytes after the NAL header go into a zeroed 16-byte copy, so the bit reader
        // stays inside it.
        memcpy(copy, pNal + 1, dwLen - 1 < sizeof(copy) ? dwLen - 1 : sizeof(copy));
        TBitStream s;
        stdh264_bs_init(&s, copy, sizeof(copy));
        // A nonzero first_mb_in_slice marks a later slice of the same picture.
        if (stdh264_bs_read_ue(&s) != 0) return FALSE;
        if (m_bLastIsSPS) {
            m_bLastIsSPS = FALSE;
            return FALSE;
        }
        return TRUE;
    }
    return FALSE;
}

s32 CZavNetRcv::CompagesH264AndCBForMorvek(s32& nStartPos, s32& nEndPos) {
    constexpr u32 kTable = kH264HdTableLen;
    const u64 room = 2ull * m_dwMaxFrameSize;
    // The buffer must hold the table plus at least 1500 data bytes.
    if (room < kTable + 1500) return 0;
    u8* const table = m_pFrameBuf;
    u8* const data = m_pFrameBuf + kTable;
    const u32 dataRoom = static_cast<u32>(room - kTable);
    const s32 n = m_nPacketBuffNum;
    // One packet at a time, at most 2048 bytes; larger packets are skipped.
    u8 unit[2048];
    // Closes the last unit in HD mode; every write kept 3 bytes spare for it.
    auto pad = [&]() {
        // Pads up to a multiple of 4: 10 pending bytes take 2 zero bytes.
        const u32 fill = (4 - (m_dwFrameDataSizeForMorvek & 3)) & 3;
        if (!m_bHd || !fill || !m_dwFrameNualSizeForMorvek) return;
        memset(data + m_dwFrameDataSizeForMorvek, 0, fill);
        m_dwFrameDataSizeForMorvek += fill;
        // The padding is added to the last unit's table length as well.
        u8* len = table + 4 * (m_dwFrameNualSizeForMorvek - 1);
        StoreLe32(len, LoadLe32(len) + fill);
    };
    auto flush = [&](bool deliver) {
        pad();
        // Delivery needs pending data, a started receiver and a callback; otherwise the pending
        // frame is just forgotten.
        if (deliver && m_dwFrameDataSizeForMorvek && m_bRcvStart && m_pFrameCallBackHandler) {
            // The header fields and the timestamp come from the slot at nStartPos of the current
            // call, which may lie later than the point where the pending frame began.
            const TPacketInfo& s = m_atPackets[nStartPos];
            u32 sps, pps;
            memcpy(&pps, s.m_abyHeader + 4, 4);
            memcpy(&sps, s.m_abyHeader + 8, 4);
            m_FrmHdr.m_dwFrameID++;
            m_tRcvStatus.m_dwFrameID = m_FrmHdr.m_dwFrameID;
            m_tRcvStatistics.m_dwFrameNum++;
            m_FrmHdr.m_byFrameRate = 25;
            m_FrmHdr.m_byMediaType = m_tLastInfo.m_byMediaType;
            m_FrmHdr.m_dwSSRC = m_tLastInfo.m_dwSSRC;
            m_FrmHdr.m_dwTimeStamp = s.m_dwTS / 90;
            m_FrmHdr.m_tVideoParam.m_bKeyFrame = m_bLastIsKeyFrame;
            memcpy(&m_FrmHdr.m_tVideoParam.m_wVideoWidth, s.m_abyHeader, 2);
            memcpy(&m_FrmHdr.m_tVideoParam.m_wVideoHeight, s.m_abyHeader + 2, 2);
            // HD hands over table plus data; otherwise only the Annex B data, whose start codes
            // separate the units.
            m_FrmHdr.m_pData = m_bHd ? table : data;
            m_FrmHdr.m_dwDataSize = m_bHd ? kTable + m_dwFrameDataSizeForMorvek : m_dwFrameDataSizeForMorvek;
            m_FrmHdr.m_dwPreBufSize = 0;
            // A missing PPS or SPS flag still calls back, with size 0.
            if (!pps || !sps) {
                m_FrmHdr.m_dwDataSize = 0;
                if (Flag(enLogFlag_Recv_LostFrame)) ZavPrintf("[CompagesH264AndCBForMorvek] no SPS/PPS\n");
            }
            m_pFrameCallBackHandler(&m_FrmHdr, m_pContext);
        }
        // The pending state clears whether or not the frame went out.
        m_dwFrameDataSizeForMorvek = 0;
        m_dwFrameNualSizeForMorvek = 0;
        m_bLastIsKeyFrame = FALSE;
    };
    // Drops the pending data until the next frame start.
    auto drop = [&]() {
        m_dwFrameDataSizeForMorvek = 0;
        m_dwFrameNualSizeForMorvek = 0;
        // With m_bMorvekStarted cleared, later packets are skipped until CheckNextFrame reports a
        // new start.
        m_bMorvekStarted = FALSE;
    };
    for (s32 k = nStartPos;; k = (k + 1) & (n - 1)) {
        const TPacketInfo& slot = m_atPackets[k];
        // A lost packet ends the walk; nStartPos still moves past nEndPos below.
        if (!slot.m_bUsed) {
            ZavPrintf("[CompagesH264AndCBForMorvek] pack:%u lost ,but call back!\n", slot.m_wSN);
            break;
        }
        const u32 size = slot.m_ptDataBuff ? m_cListBuffMgr.GetBuffSize(slot.m_ptDataBuff) : 0;
        if (size >= 2 && size <= sizeof(unit)) {
            m_cListBuffMgr.ReadBuff(slot.m_ptDataBuff, unit);
            const u8 type = unit[0] & 0x1F;
            // Type 28 is an FU-A fragment; bit 0x80 of its second byte marks the first fragment.
            const bool fu = type == 28;
            const bool fuStart = fu && (unit[1] & 0x80);
            const u8* body = fu ? unit + 2 : unit;
            const u32 bodyLen = fu ? size - 2 : size;
            const bool newUnit = !fu || fuStart;
            // Rebuilds the unit's NAL header from the indicator's top 3 bits and the FU header's
            // type: 0x7C with 0x85 gives 0x65.
            u8 nal = fu ? static_cast<u8>((unit[0] & 0xE0) | (unit[1] & 0x1F)) : unit[0];
            if (newUnit) {
                // The probe holds the NAL header and up to 15 following bytes; a single unit's
                // body already begins with that header, so one byte is skipped.
                u8 probe[16] = {nal};
                memcpy(probe + 1, body + (fu ? 0 : 1), bodyLen - (fu ? 0 : 1) < 15 ? bodyLen - (fu ? 0 : 1) : 15);
                if (CheckNextFrame(probe, sizeof(probe))) {
                    // A key frame followed by an SPS is dropped: the encoder repeats it.
                    if (m_dwFrameDataSizeForMorvek) flush(!(m_bLastIsKeyFrame && (nal & 0x1F) == 7));
                    m_bMorvekStarted = TRUE;
                }
            }
            // Because this is set after the flush, the key flag belongs to the frame now being
            // gathered.
            if (slot.m_bKeyFrame || (fuStart && FuaStartIsISlice(nal, body, bodyLen))) m_bLastIsKeyFrame = TRUE;
            if (m_bMorvekStarted) {
                // Padding closes the previous unit before the new start code.
                if (newUnit) pad();
                // A new unit takes a 4-byte start code, 1 rebuilt header byte for an FU start,
                // then the body; a continuation adds only its body. A 1000-byte FU start packet
                // has a 998-byte body and need 1003.
                const u32 need = (newUnit ? 4u + (fu ? 1u : 0u) : 0u) + bodyLen;
                // The 3 spare bytes keep room for pad; the second test keeps the pending data 1500
                // bytes below m_dwMaxFrameSize.
                if (static_cast<u64>(m_dwFrameDataSizeForMorvek) + need + 3 > dataRoom ||
                    m_dwFrameDataSizeForMorvek + 1500 > m_dwMaxFrameSize) {
                    ZavPrintf("[CompagesH264AndCBForMorvek] pack:%d size too max, size:%d!\n", slot.m_wSN,
                              m_dwFrameDataSizeForMorvek);
                    drop();
                } else {
                    u8* w = data + m_dwFrameDataSizeForMorvek;
                    if (newUnit) {
                        // The table holds kH264HdTableLen / 4 lengths.
                        if (m_dwFrameNualSizeForMorvek >= kH264HdTableLen / 4) {
                            ZavPrintf("[CompagesH264AndCBForMorvek]h264 recv frame, big than [%d] nalu\n", 512);
                            drop();
                            if (k == nEndPos) break;
                            continue;
                        }
                        // A frame's table is emptied at its first unit: the HD layout ends
                        // it at the first zero length, and the buffer held other frames.
                        if (m_dwFrameNualSizeForMorvek == 0) memset(table, 0, kTable);
                        w[0] = 0, w[1] = 0, w[2] = 0, w[3] = 1;
                        w += 4;
                        if (fu) *w++ = nal;
                        m_dwFrameNualSizeForMorvek++;
                    }
                    memcpy(w, body, bodyLen);
                    m_dwFrameDataSizeForMorvek += need;
                    u8* len = table + 4 * (m_dwFrameNualSizeForMorvek - 1);
                    // A new unit's length starts at need, and a fragment adds its need to the last
                    // length, so each length includes its start code and header.
                    StoreLe32(len, newUnit ? need : need + LoadLe32(len));
                }
            }
        }
        if (k == nEndPos) break;
    }
    // Tells the caller that the next range begins after this one.
    nStartPos = (nEndPos + 1) & (n - 1);
    return 0;
}

}  // namespace zav
