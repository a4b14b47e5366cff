// Legacy sender, XOR FEC paths: the protected frame, its slices in type-107 data packets,
// the group's check packets, and the FEC settings.
#include <stdlib.h>
#include <string.h>

#include "source/media/zav_impl/zav_codes.h"
#include "source/media/zav_impl/zav_common.h"
#include "source/media/zav_impl/zav_netsnd.h"
#include "source/media/zav_impl/zav_platform.h"

namespace zav {

namespace {

// Per-mode defaults, indexed by m_byFecMode 0..3: the first table gives data packets per group and
// the second gives check packets. SetFecMode applies both when the active data count is below the
// mode's value. SetFecXY always replaces the check count with the second table's entry for any
// mode up to 3.
constexpr s32 kModeDataNum[4] = {5, 10, 15, 20};
constexpr s32 kModeCrcNum[4] = {1, 2, 3, 4};
constexpr u32 kDataOffset = 40;  // room for the RTP and FEC headers in front of the region

// Rounds up to a multiple of four, e.g. 21 becomes 24 and 24 stays 24. Packet lengths and
// protected payload lengths are kept on four-byte steps.
inline u32 RoundUp4(u32 v) { return (v + 3) & ~3u; }
// The caller must make sure four bytes are readable at p.
inline bool StartCode4(const u8* p) { return p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1; }

// Gives a pack its buffer once; a pack that already has one is left as it is, so SetFecXY can call
// this again on the same slots. m_pbyData is placed at least kDataOffset bytes into the buffer, so
// SendOneFecPack can write the FEC header just in front of it and the RTP layer gets the remaining
// room as pre-buffer.
bool AllocPack(TFecPack& p) {
    if (p.m_pbyHead) return true;
    p.m_pbyHead = static_cast<u8*>(calloc(1, kFecPackBufLen));
    if (!p.m_pbyHead) return false;
    // Adds the offset plus 3 and clears the low two bits, so the data starts 40 to 43 bytes in and
    // is four-byte aligned. Example: a buffer at ...1002 hex gives ...102D, masked to ...102C,
    // which is 42 bytes in.
    const uintptr_t at = (reinterpret_cast<uintptr_t>(p.m_pbyHead) + kDataOffset + 3) & ~uintptr_t{3};
    p.m_pbyData = reinterpret_cast<u8*>(at);
    return true;
}

}  // namespace

// Clears only the counters of the group being filled. The pack buffers stay allocated, so the next
// data slice reuses slot 0.
void CZavNetSnd::EmptyFecGroup() {
    m_tFecGroup.m_byDataPackNum = 0;
    m_tFecGroup.m_byCrcPackNum = 0;
    m_tFecGroup.m_wMaxDataPayloadLen = 0;
}

// Frees every pack buffer and the frame buffer, then returns all FEC settings to the disabled
// state. Mode 255 means "no mode"; SetFecEnable checks for this value before choosing a default.
void CZavNetSnd::FreeFecBuf() {
    for (TFecPack& p : m_tFecGroup.m_tFecDataPack) free(p.m_pbyHead);
    for (TFecPack& p : m_tFecGroup.m_tFecCrcPack) free(p.m_pbyHead);
    // Value-initializing the group also clears the freed pointers, so a later AllocPack allocates
    // new buffers instead of keeping stale ones.
    m_tFecGroup = TFecGroup{};
    free(m_pbyFecFrameBuf);
    m_pbyFecFrameBuf = nullptr;
    m_byFecMode = 255;
    m_dwFecTimeStamp = 0;
    m_bFecEnable = FALSE;
    m_wFecPackLen = kFecDefaultPackLen;
    m_bIntraFrame = FALSE;
    m_nFecDataPackNum = m_nFecCrcPackNum = 0;
    m_nNewFecDataPackNum = m_nNewFecCrcPackNum = 0;
}

// ---- settings ----

u16 CZavNetSnd::SetFecPackLen(u16 wLen) {
    // SetFecPackLen sets the slice size that RebuildFecFrame uses.
    if (!Created()) return ERROR_SND_NOCREATE_NETSND;
    // Lengths outside 21..1388 are refused. Accepted lengths are rounded up, e.g. 1385 is stored
    // as 1388 and 21 as 24.
    if (wLen < 21 || wLen > 1388) return ERROR_SND_PARAM;
    m_wFecPackLen = static_cast<u16>(RoundUp4(wLen));
    m_tZavSndStatus.m_tFecParam.m_nFecPacklen = m_wFecPackLen;
    return 0;
}

// SetFecXY checks the counts against the pack-array limits and allocates the shared frame buffer
// and the pack buffers before it adjusts the counts for the current mode. On an allocation failure
// it returns early; buffers already allocated stay for later calls, and the counts are left
// unchanged.
u16 CZavNetSnd::SetFecXY(s32 nDataNum, s32 nCrcNum) {
    if (!Created()) return ERROR_SND_NOCREATE_NETSND;
    if (nDataNum > kFecMaxDataPack || nCrcNum > kFecMaxCrcPack || nDataNum < 0 || nCrcNum < 0) return ERROR_SND_FEC_PARAM;
    if (!m_pbyFecFrameBuf) m_pbyFecFrameBuf = static_cast<u8*>(malloc(kFecFrameBufLen));
    if (!m_pbyFecFrameBuf) return ERROR_NET_RCV_MEMORY;
    for (s32 i = 0; i < nDataNum; ++i)
        if (!AllocPack(m_tFecGroup.m_tFecDataPack[i])) return ERROR_NET_RCV_MEMORY;
    for (s32 i = 0; i < nCrcNum; ++i)
        if (!AllocPack(m_tFecGroup.m_tFecCrcPack[i])) return ERROR_NET_RCV_MEMORY;
    // In mode 2 the data count is cut to a multiple of three, e.g. 10 becomes 9 and 20 becomes 18.
    if (m_byFecMode == 2) nDataNum -= nDataNum % 3;
    // For modes 0..3 the caller's check count is replaced by the table value, so in mode 2 a
    // request of (10, 1) ends as (9, 3). With mode 255 the given check count stands.
    if (m_byFecMode <= 3) nCrcNum = kModeCrcNum[m_byFecMode];
    for (s32 i = 0; i < nCrcNum; ++i)  // the mode may ask for more checks than given
        if (!AllocPack(m_tFecGroup.m_tFecCrcPack[i])) return ERROR_NET_RCV_MEMORY;
    // While FEC is running, new counts are parked, and ApplyPendingFecXY puts them in force only
    // when a group closes. This keeps a group from changing size midway. When FEC is off, the
    // counts apply at once.
    if (m_bFecEnable) {
        m_nNewFecDataPackNum = nDataNum;
        m_nNewFecCrcPackNum = nCrcNum;
    } else {
        m_nFecDataPackNum = nDataNum;
        m_nFecCrcPackNum = nCrcNum;
    }
    // The status shows the requested counts even while they are still pending.
    m_tZavSndStatus.m_tFecParam.m_nFecDataPackNum = nDataNum;
    m_tZavSndStatus.m_tFecParam.m_nFecCrcPackNum = nCrcNum;
    return 0;
}

// Asking for the current mode returns success before the range check, so a repeated 255 is
// accepted too. Only modes 0..3 can be set. If the active data count is below the new mode's
// default, the defaults go through SetFecXY, which already sees the new mode. Any partly filled
// group is discarded, and ResetSSRC(0) is called while FEC is enabled.
u16 CZavNetSnd::SetFecMode(u8 byMode) {
    if (!Created()) return ERROR_SND_NOCREATE_NETSND;
    if (byMode == m_byFecMode) {
        ZavPrintf("[SetFecMode] Mode and old is identify. mode=%x\n", byMode);
        return 0;
    }
    if (byMode > 3) return ERROR_SND_FEC_MODE;
    if (m_dwSendLogFlag & enLogFlag_Send_Create) ZavPrintf("Begin SetFecMode Mode->%d\n", byMode);
    m_byFecMode = byMode;
    // Example: switching to mode 2 with 5 active data packets calls SetFecXY(15, 3). It stores 15,
    // already a multiple of three, and 3, and these are pending if FEC is on.
    if (m_nFecDataPackNum < kModeDataNum[byMode]) {
        const u16 ret = SetFecXY(kModeDataNum[byMode], kModeCrcNum[byMode]);
        if (ret != 0) return ret;
    }
    EmptyFecGroup();
    if (m_bFecEnable) ResetSSRC(0);
    if (m_dwSendLogFlag & enLogFlag_Send_Create) ZavPrintf("End SetFecMode Mode. Mode->%d\n", byMode);
    return 0;
}

// Enabling chooses mode 2 when no mode is set. It applies that mode's defaults when no data count
// is active, then trims the active data count for mode 2. Disabling sets the mode to 255 but keeps
// counts and buffers. Enabling when already enabled only refreshes the status.
u16 CZavNetSnd::SetFecEnable(BOOL32 bEnable) {
    if (!Created()) return ERROR_SND_NOCREATE_NETSND;
    if (m_dwSendLogFlag & enLogFlag_Send_Create) ZavPrintf("Begin SetFecMode enable->%d\n", bEnable);
    if (bEnable && !m_bFecEnable) {
        if (m_byFecMode == 255) {
            const u16 ret = SetFecMode(2);
            if (ret != 0) return ret;
        }
        if (m_nFecDataPackNum == 0) {
            const u16 ret = SetFecXY(kModeDataNum[m_byFecMode], kModeCrcNum[m_byFecMode]);
            if (ret != 0) return ret;
        }
        // Counts set while another mode was active need not be multiples of three, e.g. 10 becomes
        // 9 here.
        if (m_byFecMode == 2) m_nFecDataPackNum -= m_nFecDataPackNum % 3;
        m_bFecEnable = TRUE;
    } else if (!bEnable) {
        m_byFecMode = 255;
        m_bFecEnable = FALSE;
    }
    m_tZavSndStatus.m_tFecParam.m_bUseFec = m_bFecEnable;
    if (m_dwSendLogFlag & enLogFlag_Send_Create) ZavPrintf("End SetFecMode enable . enable->%d\n", bEnable);
    return 0;
}

// An intra request while FEC runs drops the half-built group and calls ResetSSRC(0), so the next
// frame starts a new group. The stored flag makes RebuildFecFrame spread each frame over whole
// groups.
u16 CZavNetSnd::SetFecIntraFrame(BOOL32 bIntra) {
    if (!Created()) return ERROR_SND_NOCREATE_NETSND;
    if (m_bFecEnable && bIntra) {
        EmptyFecGroup();
        ResetSSRC(0);
    }
    m_bIntraFrame = bIntra;
    return 0;
}

// Only a change of the enable state is accepted; asking for the current state returns
// ERROR_SND_FEC_PARAM. Disabling clears the mode, the intra flag and the active counts directly.
// Enabling accepts only modes 0 and 2, then applies the mode, the counts, the pack length, the
// intra flag and finally the enable. An error along the way leaves FEC off, with the steps already
// done still in place.
u16 CZavNetSnd::SetFecParam(const TFecParam& p) {
    if (!Created()) return ERROR_SND_NOCREATE_NETSND;
    if (m_dwSendLogFlag & enLogFlag_Send_Create)
        ZavPrintf("set fec param. enable=%d, mode=%d, datanum=%d, crcnum=%d, packlen=%d, intraframe=%d\n", p.m_bUseFec,
                  p.m_nFecMode, p.m_nFecDataPackNum, p.m_nFecCrcPackNum, p.m_nFecPacklen, p.m_bIntraFrame);
    if (!!p.m_bUseFec == !!m_bFecEnable) {
        if (m_dwSendLogFlag & enLogFlag_Send_Create) ZavPrintf(" Fec status  is com.\n");
        return ERROR_SND_FEC_PARAM;
    }
    if (!p.m_bUseFec) {
        m_bFecEnable = FALSE;
        m_byFecMode = 255;
        m_bIntraFrame = FALSE;
        m_nFecDataPackNum = m_nFecCrcPackNum = 0;
        return 0;
    }
    if (p.m_nFecMode != 0 && p.m_nFecMode != 2) {
        if (m_dwSendLogFlag & enLogFlag_Send_Create) ZavPrintf(" Fec model is failed ->%d\n", p.m_nFecMode);
        return ERROR_SND_FEC_PARAM;
    }
    u16 ret = SetFecMode(p.m_nFecMode);
    // SetFecXY runs after SetFecMode, so the mode-2 trimming and the mode's check count apply to
    // the caller's numbers.
    if (ret == 0) ret = SetFecXY(p.m_nFecDataPackNum, p.m_nFecCrcPackNum);
    if (ret != 0) return ret;
    // An out-of-range pack length is ignored here without an error, and the previous length stays.
    if (p.m_nFecPacklen >= 21 && p.m_nFecPacklen <= 1388) m_wFecPackLen = static_cast<u16>(RoundUp4(p.m_nFecPacklen));
    SetFecIntraFrame(p.m_bIntraFrame);
    return SetFecEnable(TRUE);
}

// ---- the protected frame ----

u16 CZavNetSnd::RebuildFecH264Pack(PFRAMEHDR f, u8* pOut, u32& dwLen) {
    // Rewrites the H.264 frame into pOut in Annex B form. Each NAL unit that ParseH264Head found
    // gets its own 00 00 00 01 start code and loses its trailing zero bytes. In length-table form,
    // units that do not begin with a start code are skipped.
    dwLen = 0;
    m_bH264Is00000001Flag = f->m_dwDataSize >= 4 && StartCode4(f->m_pData);
    // Parsing needs either a frame that begins with a start code or HD mode. Otherwise the frame
    // is refused and counted as lost.
    u16 err = m_bH264Is00000001Flag || m_bHd ? ParseH264Head(f) : static_cast<u16>(ERROR_SND_H264_HEAD);
    if (err != 0) {
        m_tZavSndStatistics.m_dwFrameLoseNum++;
        m_pcRtp->ResetSeq();
        return err;
    }
    const u32 room = kFecFrameBufLen - kFecFrmHdrLen;
    for (u32 i = 0; i < m_tNewH264HeaderList.m_dwNaluNum; ++i) {
        const u8* nal = f->m_pData + m_tNewH264HeaderList.m_ptH264NalInfo[i].m_dwNalStartPos;
        u32 len = m_tNewH264HeaderList.m_ptH264NalInfo[i].m_dwNalLen;
        if (!m_bH264Is00000001Flag) {
            if (len < 4 || !StartCode4(nal)) {
                m_pcRtp->ResetSeq();
                if (m_dwSendLogFlag & enLogFlag_Send_ParseError) ZavPrintf("[SendOneH264Pack]-->slice not 0001 start!\n");
                continue;
            }
            nal += 4;
            len -= 4;
        }
        const u32 before = len;
        while (len > 1 && nal[len - 1] == 0) len--;
        if (len != before && (m_dwSendLogFlag & enLogFlag_Send_Addtional))
            ZavPrintf(m_bH264Is00000001Flag ? "[RebuildFecH264Pack,0001 true]-->ClearSlic NaluNum.%d,len:%d.%d\n"
                                            : "[RebuildFecH264Pack]-->ClearSlic NaluNum.%d,len:%d.%d\n",
                      i, before, len);
        // The sum is taken in 64 bits so a large len cannot wrap past the check. On failure dwLen
        // holds the bytes already written.
        if (static_cast<u64>(dwLen) + 4 + len > room) return ERROR_SND_H264_HEAD;  // checked before every copy
        pOut[dwLen] = 0, pOut[dwLen + 1] = 0, pOut[dwLen + 2] = 0, pOut[dwLen + 3] = 1;
        ZavCopy(pOut + dwLen + 4, nal, len);
        dwLen += 4 + len;
    }
    return 0;
}

// Lays out m_pbyFecFrameBuf as a FEC frame header followed by the media: H.263 without its prefix,
// H.264 rebuilt, anything else copied whole. It returns the slice length, the slice count and the
// total bytes to protect. An empty frame returns success with zero slices, so the caller sends
// nothing.
u16 CZavNetSnd::RebuildFecFrame(PFRAMEHDR f, s32& nSliceLen, s32& nPackNum, u32& dwProtectedLen) {
    nSliceLen = nPackNum = 0;
    dwProtectedLen = 0;
    if (!m_pbyFecFrameBuf) return ERROR_SND_NOCREATE_NETSND;
    if (m_dwSendLogFlag & enLogFlag_Send_FecInfo)
        ZavPrintf("send id::[%d], type:[%d], rate:[%d], datasize:[%d], keyframe:[%d], height:[%d], width:[%d]\n",
                  m_dwFrameId, f->m_byMediaType, m_byFrameRate, f->m_dwDataSize, f->m_tVideoParam.m_bKeyFrame,
                  f->m_tVideoParam.m_wVideoHeight, f->m_tVideoParam.m_wVideoWidth);
    if (f->m_dwDataSize == 0) return 0;  // nothing to protect
    u8* media = m_pbyFecFrameBuf + kFecFrmHdrLen;
    const u32 room = kFecFrameBufLen - kFecFrmHdrLen;
    u32 mediaLen = 0;
    u32 type = f->m_byMediaType;
    // The prefix byte order follows m_b263TransOrder once ParasH263Head has fixed it. Before that,
    // a count above 0xFFFFFF is taken as byte-swapped. The mode word read here, the first
    // packet's, sets type 101 for mode 3 and 34 otherwise.
    if (type == 34 || type == 101) {
        if (f->m_dwDataSize < kH263PrefixLen) {
            m_tZavSndStatistics.m_dwFrameLoseNum++;
            return ERROR_SND_H263_HEAD;
        }
        u32 count, mode;
        memcpy(&count, f->m_pData, 4);
        memcpy(&mode, f->m_pData + 4, 4);
        if (m_b263DeterminateOrder ? m_b263TransOrder : count > 0xFFFFFF) {
            count = __builtin_bswap32(count);
            mode = __builtin_bswap32(mode);
        }
        // The packet count is only range-checked. The packet table itself is dropped, and the
        // bitstream after the prefix is protected as one block.
        if (count < 1 || count > static_cast<u32>(kMaxH263Packets)) {
            m_tZavSndStatistics.m_dwFrameLoseNum++;
            return ERROR_SND_H263_HEAD;
        }
        type = mode == 3 ? 101 : 34;
        mediaLen = f->m_dwDataSize - kH263PrefixLen;
        if (mediaLen > room) return ERROR_SND_PARAM;
        ZavCopy(media, f->m_pData + kH263PrefixLen, mediaLen);
    } else if (type == 106) {
        const u16 err = RebuildFecH264Pack(f, media, mediaLen);
        if (err != 0) return err;
    } else {
        mediaLen = f->m_dwDataSize;
        if (mediaLen > room) return ERROR_SND_PARAM;
        ZavCopy(media, f->m_pData, mediaLen);
    }
    const bool video = IsVideoPayLoad(f->m_byMediaType);
    TFecFrmHdr hdr{};
    hdr.bIFrame = video ? f->m_tVideoParam.m_bKeyFrame : FALSE;
    hdr.dwPayload = type;
    hdr.dwFrameLen = mediaLen;
    // For audio, the width field carries the audio mode and the height is zero.
    hdr.wWidth = video ? f->m_tVideoParam.m_wVideoWidth : f->m_byAudioMode;
    hdr.wheight = video ? f->m_tVideoParam.m_wVideoHeight : 0;
    hdr.byFrameRate = m_byFrameRate;
    SetFecFrmHdr(hdr, m_pbyFecFrameBuf);
    const u32 total = mediaLen + kFecFrmHdrLen;
    // Without intra, example: a total of 3000 with slice length 1388 gives 3 slices of 1388, 1388
    // and 224 bytes.
    u32 s = m_wFecPackLen;
    u32 n = (total + s - 1) / s;
    // With intra, the slice count becomes a whole number of groups and the slices shrink to fill
    // them. Example: total 3000, 10 data packets per group, limit 1388: one group gives 300-byte
    // slices, so n = 10. A total of 20000 needs g = 2, giving 20 slices of 1000.
    if (m_bIntraFrame && m_nFecDataPackNum > 0) {
        const u32 perGroup = static_cast<u32>(m_nFecDataPackNum);
        u32 g = 1;
        while ((total + perGroup * g - 1) / (perGroup * g) > s) g++;
        n = perGroup * g;
        s = (total + n - 1) / n;
    }
    if (m_dwSendLogFlag & enLogFlag_Send_FecInfo)
        ZavPrintf("after build. fecmode=%d, type:[%d],datasize:[%d], wReserved:%d\n", m_byFecMode, type, mediaLen,
                  hdr.wReserved);
    nSliceLen = static_cast<s32>(s);
    nPackNum = static_cast<s32>(n);
    dwProtectedLen = total;
    return 0;
}

// ---- packets ----

u16 CZavNetSnd::SendOneFecPack(TFecPack& p, BOOL32 bLastPackInGroup, s32 nPayloadLen) {
    // Writes the pack's FEC header into the bytes just before m_pbyData and sends header plus
    // nPayloadLen bytes as one RTP packet of kFecPayloadType. It carries the group's own
    // timestamp, and the space in front of the header is passed as pre-buffer room. A write
    // failure counts a lost frame, flushes with SendBySize and resets the sequence.
    memset(m_byExBuf, 0, sizeof(m_byExBuf));
    if (p.m_tFecPackHdr.dwFecTotalPackNum == 0)
        ZavPrintf("[mediasend]pack flag:[%d], mode:[%d], intra:[%d], totalpacknum:[%d] \n", p.m_tFecPackHdr.dwFecPackFlag,
                  p.m_tFecPackHdr.dwMode, p.m_tFecPackHdr.dwCountIntraGroup, p.m_tFecPackHdr.dwFecTotalPackNum);
    SetFecPackHdr(p.m_tFecPackHdr, p.m_pbyData - kFecPackHdrLen);
    TRtpPack pack{};
    pack.m_byPayload = kFecPayloadType;
    pack.m_dwTimeStamp = m_dwFecTimeStamp;
    pack.m_byMark = bLastPackInGroup ? 1 : 0;
    pack.m_pRealData = p.m_pbyData - kFecPackHdrLen;
    pack.m_nRealSize = nPayloadLen + static_cast<s32>(kFecPackHdrLen);
    pack.m_nPreBufSize = static_cast<s32>(p.m_pbyData - kFecPackHdrLen - p.m_pbyHead);
    const u16 ret = m_pcRtp->Write(pack, FALSE, FALSE);
    if (ret != 0) {
        ZavPrintf("fecsend ##52 rtp write fail, ret:%d\n", ret);
        m_tZavSndStatistics.m_dwFrameLoseNum++;
        m_pcRtp->SendBySize(m_nMaxSendSize);
        m_pcRtp->ResetSeq();
        return ret;
    }
    m_tZavSndStatistics.m_dwPackSendNum++;
    return 0;
}

// A pending count of zero means "unchanged", so an active count cannot be set to zero through this
// path.
void CZavNetSnd::ApplyPendingFecXY() {
    if (m_nNewFecDataPackNum) m_nFecDataPackNum = m_nNewFecDataPackNum;
    if (m_nNewFecCrcPackNum) m_nFecCrcPackNum = m_nNewFecCrcPackNum;
    m_nNewFecDataPackNum = m_nNewFecCrcPackNum = 0;
}

// Pads each data payload with zeros up to the group's longest rounded length, then runs
// sender_fec_calc over the group with that length. In mode 2 it then sends the held data packets,
// followed by the check packets. Afterwards the group timestamp advances, the group is emptied and
// pending counts take effect. A failed calculation is only logged, and sending goes on.
u16 CZavNetSnd::CloseFecGroup() {
    TFecGroup& g = m_tFecGroup;
    const u32 n = g.m_byDataPackNum;
    const u32 k = static_cast<u32>(m_nFecCrcPackNum);
    const u32 len = g.m_wMaxDataPayloadLen;
    for (u32 i = 0; i < n; ++i) {
        TFecPack& p = g.m_tFecDataPack[i];
        const u32 used = p.m_tFecPackHdr.dwPayloadLen;
        // Example: with a longest rounded length of 304, a payload of 301 bytes gets 3 zero bytes
        // and one of 228 gets 76.
        if (used < len) memset(p.m_pbyData + used, 0, len - used);
    }
    const s32 calc = sender_fec_calc(&g, 1, m_byFecMode, n, len);
    if (calc != 0) ZavPrintf("fec send call feccalc fail ##50, ret:%d\n", calc);
    u16 ret = 0;
    if (m_byFecMode == 2) {
        for (u32 i = 0; i < n && ret == 0; ++i) {
            TFecPack& p = g.m_tFecDataPack[i];
            // Before sending, each held data packet gets its index and the total of data packets
            // held plus the check count.
            p.m_tFecPackHdr.dwCountIntraGroup = i;
            p.m_tFecPackHdr.dwFecTotalPackNum = n + k;
            ret = SendOneFecPack(p, FALSE, static_cast<s32>(p.m_tFecPackHdr.dwPayloadLen));
        }
    }
    // The number of check packets sent is the smaller of what the group holds and the configured
    // check count.
    const u32 checks = g.m_byCrcPackNum < k ? g.m_byCrcPackNum : k;
    for (u32 j = 0; j < checks && ret == 0; ++j) {
        TFecPack& c = g.m_tFecCrcPack[j];
        c.m_tFecPackHdr.dwCountIntraGroup = n + j;
        c.m_tFecPackHdr.dwFecTotalPackNum = n + k;
        c.m_tFecPackHdr.dwPayloadLen = len;
        // The RTP mark goes only on the last check packet of the group.
        ret = SendOneFecPack(c, j + 1 == checks, static_cast<s32>(len));
    }
    // The FEC timestamp moves by a fixed 40 per closed group, separate from the media timestamp.
    m_dwFecTimeStamp += 40;
    EmptyFecGroup();
    ApplyPendingFecXY();
    return ret;
}

u16 CZavNetSnd::SendFecPack(PFRAMEHDR f) {
    // Mode 0 sends data packets as they are cut. Mode 2 goes through the interleave entry, which
    // holds them until the group closes.
    if (m_byFecMode == 0) return SendFecRaid5Pack(f);
    if (m_byFecMode == 2) return SendFdecRaid5InterleavePack(f);
    return 0;  // FEC not configured: the frame is taken and nothing is sent
}

// Cuts the rebuilt frame into slices. Each slice gets an RTP-style header and fills the next data
// slot of the current group; a full group is closed first. In mode 0 each data packet is sent at
// once; in mode 2 it waits for CloseFecGroup. The group is not closed at the end of the frame
// here, so one group can span several frames.
u16 CZavNetSnd::SendFecRaid5Pack(PFRAMEHDR f) {
    s32 slice = 0, count = 0;
    u32 total = 0;
    const u16 err = RebuildFecFrame(f, slice, count, total);
    if (err != 0) return err;
    const bool interleave = m_byFecMode == 2;
    for (s32 i = 0; i < count; ++i) {
        if (m_nFecDataPackNum <= 0) return ERROR_SND_FEC_PARAM;
        if (m_tFecGroup.m_byDataPackNum >= m_nFecDataPackNum) {
            const u16 ret = CloseFecGroup();
            if (ret != 0) return ret;
        }
        const u32 offset = static_cast<u32>(i) * static_cast<u32>(slice);
        // The last slice takes what is left. Example: total 3000 with slice 1388 gives offsets 0,
        // 1388 and 2776, taking 1388, 1388 and 224.
        const u32 take = total - offset < static_cast<u32>(slice) ? total - offset : static_cast<u32>(slice);
        const u32 index = m_tFecGroup.m_byDataPackNum;
        TFecPack& p = m_tFecGroup.m_tFecDataPack[index];
        if (!p.m_pbyData) return ERROR_SND_FEC_PARAM;
        TFecRtpHdr rtp{};
        // This inner header flags the frame's last slice; the outer RTP mark for data packets
        // stays clear in SendOneFecPack.
        rtp.m_wRtpPXM = i + 1 == count ? 1 : 0;
        rtp.m_wPayloadLen = static_cast<u16>(kFecRtpHdrLen + take);
        rtp.m_dwRtpTimestamp = m_dwTimeStamp;
        SetFecRtpHdr(rtp, p.m_pbyData);
        ZavCopy(p.m_pbyData + kFecRtpHdrLen, m_pbyFecFrameBuf + offset, take);
        TFecPackHdr& h = p.m_tFecPackHdr;
        h = TFecPackHdr{};
        h.dwFecPackHdrLen = kFecPackHdrLen;
        h.dwVersion = 1;
        h.dwMode = m_byFecMode;
        h.dwCountIntraGroup = index;
        h.dwPayloadLen = kFecRtpHdrLen + take;
        // Uses the counts in force now. For mode-2 packets, CloseFecGroup rewrites it before
        // sending.
        h.dwFecTotalPackNum = static_cast<u32>(m_nFecDataPackNum + m_nFecCrcPackNum);
        const u32 protectedLen = RoundUp4(kFecRtpHdrLen + take);
        // The group's common length is the largest rounded payload so far; CloseFecGroup pads to
        // it and covers it with the check packets.
        if (protectedLen > m_tFecGroup.m_wMaxDataPayloadLen) m_tFecGroup.m_wMaxDataPayloadLen = static_cast<u16>(protectedLen);
        m_tFecGroup.m_byDataPackNum++;
        if (!interleave) {
            const u16 ret = SendOneFecPack(p, FALSE, static_cast<s32>(h.dwPayloadLen));
            if (ret != 0) return ret;
        }
    }
    // Flushes what the RTP session has queued, once per frame.
    m_pcRtp->SendBySize(m_nMaxSendSize);
    return 0;
}

u16 CZavNetSnd::SendFdecRaid5InterleavePack(PFRAMEHDR f) {
    // The same slicing; the data packets wait in the group and go out when it closes.
    return SendFecRaid5Pack(f);
}

}  // namespace zav
