// Legacy XOR FEC receiver: type-107 packets wait in the packet ring like media packets;
// a finished group is rebuilt with the group codec, its packets go to a second ring of
// 256 slots by inner sequence number, and the frames found there are joined, checked
// against their FEC frame header and delivered. Every header field comes from the peer:
// the group is checked against the codec's preconditions and every copy is bounded.
#include <string.h>

#include <new>

#include "source/media/zav_impl/zav_common.h"
#include "source/media/zav_impl/zav_netrcv.h"

namespace zav {

namespace {

// Rebuilds frames from XOR-protected packet groups in two stages. DealFec validates each type-107
// packet and hands it to the main packet ring. CompagesFecAndCB then collects one finished group
// into m_tRcvFecGroup, lets receiver_fec_calc fill in missing data packets, and passes each packet
// in group order to FecDealFecPack. FecDealFecPack places each packet in the 256-slot ring by
// inner sequence number and calls FecProcessFrame, which cuts a frame at each marked packet and
// hands complete frames to FecCompagesFinal. m_nCurFecFrameStartPos is -1 while that ring is empty
// and otherwise marks the oldest pending slot; m_nBuffFecFrameNum counts the marked frames still
// waiting.
constexpr u32 kFecResultFail = ERROR_SND_FEC_MODE;  // 16219
// Every ring index below is masked with this, so kRcvFecRingLen must be a power of two: inner SN
// 300 lands in slot 300 & 255 = 44.
constexpr s32 kFecRingMask = kRcvFecRingLen - 1;

// Payload types in this list count as video; for any other type FecCompagesFinal takes the audio
// mode from the frame header's width field.
bool IsVideoType(u32 t) { return t == 31 || t == 33 || t == 34 || t == 97 || t == 101 || t == 106; }

}  // namespace

BOOL32 CZavNetRcv::CheckFec(TRtpPack* p) {
    // The length bounds come before parsing, so ParseFecPackHdr never reads past the received
    // bytes and oversized packets never enter the ring.
    if (!p->m_pRealData || p->m_nRealSize < static_cast<s32>(kFecPackHdrLen) || p->m_nRealSize > kRcvFecMaxPayload)
        return FALSE;
    TFecPackHdr h{};
    ParseFecPackHdr(&h, p->m_pRealData);
    // Positions count from 0, so a group of T packets has positions below T.
    const bool ok = h.dwVersion == 1 && h.dwMode <= 3 && h.dwRes3 == 0 && h.dwRes4 == 0 &&
                    h.dwFecTotalPackNum > h.dwCountIntraGroup;
    if (!ok && Flag(enLogFlag_Recv_LostPacket))
        ZavPrintf("[vorlaen]checkfec fail: realsize:[%d], version:[%d], Mode:[%d], \t\t\t\t\t\tRes3:[%d], dwRes4:[%d], "
                  "CountIntraGroup:[%d], FecTotalPackNum:[%d]\n",
                  p->m_nRealSize, h.dwVersion, h.dwMode, h.dwRes3, h.dwRes4, h.dwCountIntraGroup, h.dwFecTotalPackNum);
    // A rejected header is logged only when lost-packet logging is on; the caller counts the loss.
    return ok ? TRUE : FALSE;
}

void CZavNetRcv::DealFec(TRtpPack* p) {
    if (!CheckFec(p)) {
        // A packet with a bad header counts as lost and never reaches the ring, so its slot later
        // shows up as a gap.
        m_tRcvStatistics.m_dwPackLose++;
        if (Flag(enLogFlag_Recv_LostPacket))
            ZavPrintf("[DealFec]1CheckFec return false .sn=%d, ts=%d, ssrc=%d  \n", p->m_wSequence, p->m_dwTimeStamp,
                      p->m_dwSSRC);
        return;
    }
    // Only the ring work is locked; CheckFec reads nothing but the packet itself.
    ZavLockGuard lock(m_tLock);
    const s32 twice = 2 * static_cast<s32>(p->m_pRealData[4]);
    // The threshold only grows: it becomes twice the byte at offset 4 of the FEC header, and a
    // later packet with a smaller value leaves it as it is.
    if (twice > m_nFecForceCompageBufNum) m_nFecForceCompageBufNum = twice;
    DealRtpPacket(p, 0);
}

// The slot that ends the group of the packet in slot nLastWithData, from its FEC header;
// -1 when the slot holds no readable header.
s32 CZavNetRcv::FecGroupEnd(s32 nLastWithData) {
    const TPacketInfo& slot = m_atPackets[nLastWithData];
    // A lost or unparsed slot gives no group bounds, so the caller cannot tell where this group
    // ends.
    if (!slot.m_bUsed || !slot.m_ptDataBuff || slot.m_ptDataBuff->m_dwRealLen < kFecPackHdrLen) return -1;
    TFecPackHdr h{};
    ParseFecPackHdr(&h, slot.m_ptDataBuff->GetBuffPtr());
    if (h.dwFecTotalPackNum <= h.dwCountIntraGroup) return -1;
    m_byFecMode = static_cast<u8>(h.dwMode);
    // These four members depend only on this header; for example mode 2 with a total of 9 gives 3
    // check packets and 6 data packets. With a bad total the data count can be zero or negative,
    // which CountFecLoss checks through its coded flag.
    m_nFecCrcPacknum = static_cast<s32>(h.dwMode) + 1;
    m_nFecTotalPackPerGroup = static_cast<s32>(h.dwFecTotalPackNum);
    m_nFecDataPackNum = m_nFecTotalPackPerGroup - m_nFecCrcPacknum;
    // Example: with the last received packet at position 2 of 6 in slot 10, the group ends 6-2-1 =
    // 3 slots later, in slot 13. The mask assumes m_nPacketBuffNum is a power of two.
    return (nLastWithData + static_cast<s32>(h.dwFecTotalPackNum - h.dwCountIntraGroup - 1)) & (m_nPacketBuffNum - 1);
}

// The packets missing from the oldest frame's start up to the end of the group whose last
// received packet is in slot nLastWithData (its bounds and mode already read by
// FecGroupEnd). Missing slots get their sequence numbers. bRecoverable tells whether the
// group codec can rebuild every missing data packet: each parity row may lack one packet
// (its data packets and its check packet together), mode 0 being one row over all data
// packets and mode 2 three rows over the interleaved ones; modes 1 and 3 have no code, so
// only their check packets may be missing. A group that begins before the start, or slots
// before the group that are missing, cannot be made whole.
u32 CZavNetRcv::CountFecLoss(s32 nLastWithData, s32 nGroupEnd, bool& bRecoverable) {
    const s32 n = m_nPacketBuffNum;
    const s32 start = m_nCurFrameStartPos;
    const s32 total = m_nFecTotalPackPerGroup;
    const s32 dataNum = m_nFecDataPackNum;
    // The window runs from the frame start to the group end inclusive; the group fills its last
    // total slots, so any slot before them belongs to an earlier group.
    const s32 span = ((nGroupEnd - start) & (n - 1)) + 1;
    const s32 toLast = (nLastWithData - start) & (n - 1);
    const u16 lastSn = m_atPackets[nLastWithData].m_wSN;
    const bool coded = dataNum >= 1 && dataNum <= kFecMaxDataPack && (m_byFecMode == 0 || m_byFecMode == 2);
    // In mode 2 only the largest multiple of 3 of the data packets lies in the rows; with 7 data
    // packets, position 6 lies outside them and cannot be rebuilt.
    const s32 rowed = m_byFecMode == 2 ? dataNum / 3 * 3 : dataNum;
    s32 rowLoss[3] = {0, 0, 0};
    // A window shorter than the group means the group started before the frame start, so packets
    // of it are already gone.
    bRecoverable = span >= total;
    u32 lost = 0;
    for (s32 i = 0, pos = start; i < span; ++i, pos = (pos + 1) & (n - 1)) {
        TPacketInfo& slot = m_atPackets[pos];
        if (slot.m_bUsed) continue;
        // The sequence number is counted from the last received packet. Example: start slot 5,
        // last packet in slot 9 with SN 100, so toLast is 4 and the slot at i = 2 gets SN 98.
        slot.m_wSN = static_cast<u16>(lastSn + i - toLast);
        lost++;
        const s32 at = i - (span - total);  // position in the group
        if (at < 0) {
            bRecoverable = false;
        } else if (at >= dataNum) {
            // The check packets after the data belong to rows in turn, so with 6 data packets the
            // check packet at position 7 belongs to row (7-6)%3 = 1.
            if (coded) rowLoss[m_byFecMode == 2 ? (at - dataNum) % 3 : 0]++;
        } else if (!coded || at >= rowed) {
            bRecoverable = false;
        } else {
            // Example, mode 2: losing positions 1 and 4 puts 2 losses in row 1, which makes the
            // group unrecoverable; losing positions 1 and 2 puts one loss in each of rows 1 and 2,
            // which leaves it recoverable.
            rowLoss[m_byFecMode == 2 ? at % 3 : 0]++;
        }
    }
    for (s32 r : rowLoss)
        if (r > 1) bRecoverable = false;
    return lost;
}

u16 CZavNetRcv::CompagesFecAndCB(s32 nStartPos, s32 nPos, s32 nLastWithDataPos, s32, s32) {
    const s32 n = m_nPacketBuffNum;
    TFecGroup& g = m_tRcvFecGroup;
    // The shared group is cleared first, so nothing from the last group's packets or recovery
    // flags carries over.
    g = TFecGroup{};
    // Every packet in the group is padded or cut to this one length, because the parity runs over
    // equal-length blocks.
    const u32 L = kFecMaxProtected;
    const TPacketInfo& lastSlot = m_atPackets[nLastWithDataPos];
    if (!lastSlot.m_bUsed || !lastSlot.m_ptDataBuff || lastSlot.m_ptDataBuff->m_dwRealLen < kFecPackHdrLen) {
        if (Flag(enLogFlag_Recv_LostPacket))
            ZavPrintf("[CompagesFecAndCB]nLastWithDataPos pos:[%d] unused\n", nLastWithDataPos);
        return kFecResultFail;
    }
    TFecPackHdr last{};
    ParseFecPackHdr(&last, lastSlot.m_ptDataBuff->GetBuffPtr());
    if (last.dwMode > 3) {
        ZavPrintf("[CompagesFecAndCB] not recognize fec mode:[%d]\n", last.dwMode);
        return kFecResultFail;
    }
    const s32 k = static_cast<s32>(last.dwMode) + 1;
    const s32 total = static_cast<s32>(last.dwFecTotalPackNum);
    const s32 dataNum = total - k;
    // The codec needs at least one data packet and at most 20: a peer's header decides.
    if (dataNum < 1 || dataNum > kFecMaxDataPack) {
        ZavPrintf("[vorlane]fec mode:[%d] data pack num:[%d] in group excess max:[%d] pack\n", last.dwMode, dataNum,
                  kFecMaxDataPack);
        m_tRcvStatistics.m_dwFecRecoFail++;
        return kFecResultFail;
    }
    // The slots after the last received packet must match what its own header says remain in the
    // group; otherwise nPos is not this group's end.
    const s32 after = (nPos - nLastWithDataPos) & (n - 1);
    if (after != total - static_cast<s32>(last.dwCountIntraGroup) - 1) {
        ZavPrintf("last pack intra count:[%d] not equal to mode need pack num:[%d] ##34, group:[%d], interval:[%d]\n",
                  last.dwCountIntraGroup, total, total, after);
        return kFecResultFail;
    }
    g.m_byDataPackNum = static_cast<u8>(dataNum);
    g.m_byCrcPackNum = static_cast<u8>(k);
    g.m_wMaxDataPayloadLen = static_cast<u16>(L);
    s32 crcLeft = k, dataLeft = dataNum;
    s32 lostData = 0, lostCrc = 0;
    // The walk goes backward from the group end, so the last k slots become check packets, filled
    // from the highest index down, and the slots before them become data packets. The step count
    // caps the walk at one pass round the ring.
    for (s32 pos = nPos, steps = 0; steps < n; ++steps) {
        TPacketInfo& slot = m_atPackets[pos];
        TFecPack* pack = nullptr;
        bool check = false;
        if (crcLeft > 0) {
            pack = &g.m_tFecCrcPack[--crcLeft];
            check = true;
        } else if (dataLeft > 0) {
            pack = &g.m_tFecDataPack[--dataLeft];
        } else if (Flag(enLogFlag_Recv_FecPackInfo)) {
            ZavPrintf("fecdatapacknum:[%d] reach 0, but nendpos:[%d] != nStartPos:[%d]\n", dataLeft, pos, nStartPos);
        }
        if (pack) {
            const u32 stored = slot.m_bUsed && slot.m_ptDataBuff ? slot.m_ptDataBuff->m_dwRealLen : 0;
            bool present = stored >= kFecPackHdrLen;
            if (present) {
                u8* b = slot.m_ptDataBuff->GetBuffPtr();
                ParseFecPackHdr(&pack->m_tFecPackHdr, b);
                pack->m_pbyData = b + kFecPackHdrLen;
                // The header's length must lie inside what arrived; a packet that lies
                // about it is treated as lost.
                const u32 claimed = pack->m_tFecPackHdr.dwPayloadLen;
                if (check) {
                    // A check packet is zero-padded to L here, since the codec XORs over the full
                    // length.
                    present = claimed <= stored - kFecPackHdrLen && claimed <= L;
                    if (present) {
                        memset(pack->m_pbyData + claimed, 0, L - claimed);
                        pack->m_tFecPackHdr.dwPayloadLen = L;
                    }
                } else {
                    // A data packet must also hold at least its FEC RTP header, because the header
                    // is parsed from its payload right away.
                    present = claimed >= kFecRtpHdrLen && claimed <= stored - kFecPackHdrLen && claimed <= L;
                    if (present) ParseFecRtpHdr(&pack->m_tFecRtpRscFld, pack->m_pbyData);
                }
                pack->m_bCalcByFec = FALSE;
            }
            if (!present) {
                TListBuffBlock* b = slot.m_ptDataBuff;
                if (!b) {
                    // A lost slot needs its own buffer, because the codec writes the rebuilt
                    // packet there; if the block pool is empty, the whole group is given up.
                    b = m_cListBuffMgr.AllocOneBlock();
                    if (!b) {
                        ZavPrintf("CompagesFecAndCB fec alloc one block fail\n");
                        return kFecResultFail;
                    }
                    slot.m_ptDataBuff = b;
                }
                // With length 0 and m_bUsed set, the slot looks filled to the ring while holding
                // no valid data.
                b->m_dwRealLen = 0;
                slot.m_bUsed = TRUE;
                m_tRcvStatistics.m_dwFecPackLose++;
                if (check)
                    lostCrc++;
                else
                    lostData++;
                if (Flag(enLogFlag_Recv_FecFrameInfo))
                    ZavPrintf(check ? "lost nFecCrcPackNum:[%d]\n" : "lost nFecDataPackNum:[%d]\n",
                              check ? crcLeft : dataLeft);
                // A missing packet keeps only the group mode; all its other fields are left for
                // the codec to fill in.
                pack->m_tFecPackHdr = TFecPackHdr{};
                pack->m_tFecPackHdr.dwMode = last.dwMode;
                pack->m_tFecRtpRscFld = TFecRtpRscFld{};
                pack->m_pbyData = b->GetBuffPtr() + kFecPackHdrLen;
                pack->m_bCalcByFec = TRUE;
            }
            // The slot's SN was set either on arrival or by CountFecLoss, so each packet,
            // including a missing one, keeps the SN it had in the main ring.
            pack->m_tFecRtpRscFld.m_wOriginSN = slot.m_wSN;
        }
        if (pos == nStartPos) break;
        pos = (pos - 1) & (n - 1);
    }
    // Data packets were still owed when the walk reached nStartPos, so the group began before the
    // frame start and cannot be rebuilt.
    if (dataLeft > 0) {
        if (Flag(enLogFlag_Recv_LostPacket))
            ZavPrintf("[fec] startpos forword nFecDataPacknum:[%d], startpos:[%d], endpos:[%d]\n", dataLeft, nStartPos,
                      nPos);
        return kFecResultFail;
    }
    m_tRcvStatus.m_dwFecFrameId++;
    if (Flag(enLogFlag_Recv_FecPackInfo))
        ZavPrintf("CompagesFecAndCB: recv data num:%d,crc num:[%d], lost data num:[%d], crc num:[%d]\n", dataNum - lostData,
                  k - lostCrc, lostData, lostCrc);
    for (s32 i = 0; i < dataNum; ++i) {
        TFecPack& d = g.m_tFecDataPack[i];
        const u32 len = d.m_bCalcByFec ? 0 : d.m_tFecPackHdr.dwPayloadLen;
        // A missing data packet is zeroed over its whole block, and a received one only past its
        // own payload, so all data blocks are L bytes long when the codec runs.
        memset(d.m_pbyData + len, 0, L - len);
    }
    const s32 ret = receiver_fec_calc(&g, 1, last.dwMode, static_cast<u32>(dataNum), L);
    if (Flag(enLogFlag_Recv_FecPackInfo))
        ZavPrintf("[receiver]fec calc nret:[%d], nLostCrcPackNum:%d, nLostDataPackNum:%d, startpos:[%d], endpos:[%d], "
                  "start sn:[%d], end sn:[%d]\n",
                  ret, lostCrc, lostData, nStartPos, nPos, m_atPackets[nStartPos].m_wSN, m_atPackets[nPos].m_wSN);
    const u16 s0 = m_atPackets[nStartPos].m_wSN;
    for (s32 i = 0; i < dataNum; ++i) {
        TFecPack& d = g.m_tFecDataPack[i];
        if (d.m_bCalcByFec) {
            m_tRcvStatistics.m_dwFecNeedRecovery++;
            if (d.m_bRecovery) {
                m_tRcvStatistics.m_dwFecRecoSucc++;
                const u16 origin = d.m_tFecRtpRscFld.m_wOriginSN;
                // Only the rebuilt payload holds the RTP fields, so they are parsed from it,
                // keeping the SN that was already known.
                ParseFecRtpHdr(&d.m_tFecRtpRscFld, d.m_pbyData);
                d.m_tFecRtpRscFld.m_wOriginSN = origin;
                // A rebuilt length above L is set to 0, so FecInsertPacket stores no slice for
                // this packet and its inner slot stays open as a loss.
                if (d.m_tFecRtpRscFld.m_wPayloadLen > L) d.m_tFecRtpRscFld.m_wPayloadLen = 0;
            } else {
                m_tRcvStatistics.m_dwFecRecoFail++;
            }
            if (Flag(enLogFlag_Recv_FecPackInfo))
                ZavPrintf("[vorlane]netrcv fec need:[%d], result:[%d], index:[%d], sn:[%d], parsertphdr:origin sn:[%d], "
                          "payloadlen:[%d], mark:[%d], timestamp:[%u], groupmaxlen:[%d]\n",
                          1, d.m_bRecovery, i, static_cast<u16>(s0 + i), d.m_tFecRtpRscFld.m_wOriginSN,
                          d.m_tFecRtpRscFld.m_wPayloadLen, d.m_tFecRtpRscFld.m_wMark, d.m_tFecRtpRscFld.m_dwTs, L);
        }
        // Inner SNs are numbered from the start slot's SN, so each group takes a consecutive
        // range: data packets first, then its k check packets.
        d.m_tFecRtpRscFld.m_wSn = static_cast<u16>(s0 + i);
        d.m_tFecPackHdr.dwFecPackFlag = 0;
        FecDealFecPack(&d);
        if (m_nCurFrameStartPos < 0) return 0;  // the ring was reset underneath
    }
    for (s32 j = 0; j < k; ++j) {
        TFecPack& c = g.m_tFecCrcPack[j];
        c.m_tFecRtpRscFld.m_wSn = static_cast<u16>(s0 + dataNum + j);
        c.m_tFecRtpRscFld.m_wMark = 0;
        c.m_tFecRtpRscFld.m_dwTs = 0;
        c.m_tFecRtpRscFld.m_wPayloadLen = 0;
        // A check packet is flagged 1 so FecInsertPacket takes its slot without storing data,
        // which keeps the inner SNs continuous.
        c.m_tFecPackHdr.dwFecPackFlag = 1;
        FecDealFecPack(&c);
        if (m_nCurFrameStartPos < 0) return 0;
    }
    return 0;
}

// A packet 1 to 512 behind the start is too old and dropped (a run of more than 100 of them
// empties the ring); one more than 256 ahead, or further behind, empties the ring first.
BOOL32 CZavNetRcv::FecCheckIfInsert(TFecPack* pack) {
    if (!m_atFecPackets || !pack) return FALSE;
    // Any packet is accepted while the ring is empty; the first one becomes the start.
    if (m_nCurFecFrameStartPos < 0) return TRUE;
    const TFecRtpRscFld& f = pack->m_tFecRtpRscFld;
    const u16 sn = f.m_wSn;
    const u16 cur = m_atFecPackets[m_nCurFecFrameStartPos].m_wSN;
    const u16 d = static_cast<u16>(sn - cur);
    // Because the difference is unsigned 16-bit, values from 65024 up mean 1 to 512 behind the
    // start; the SN wraps, so 5 against 65535 counts as 6 ahead.
    if (d > 65023) {
        if (Flag(enLogFlag_Recv_LostPacket))
            ZavPrintf("[PayLoad: %d]fec ##1 Old packet not insert: CurSN=%d, CurTS=%u, ThisSN=%u, ThisTS=%u\n", 107, cur,
                      m_atFecPackets[m_nCurFecFrameStartPos].m_dwTS, sn, f.m_dwTs);
        if (++m_nFecSNErrCount > 100) {
            ZavPrintf("[PayLoad: %d]fec ##2 Continue SN Error count=100, Reset recv buff. SN=%d, CurSN=%u\n", 107, sn, cur);
            FecResetAllPackets();
        }
        return FALSE;
    }
    if (d <= 256) {
        // Any in-window packet ends a run of old packets, so only an unbroken run of more than 100
        // old packets resets the ring.
        m_nFecSNErrCount = 0;
    } else {
        if (Flag(enLogFlag_Recv_LostPacket))
            ZavPrintf("[PayLoad: %d]fec ##3 immense sn gap packet, Reset recv buff: CurSN=%u, CurTS=%u, ThisSN=%u, "
                      "ThisTS=%u\n",
                      107, cur, m_atFecPackets[m_nCurFecFrameStartPos].m_dwTS, sn, f.m_dwTs);
        FecResetAllPackets();
    }
    return TRUE;
}

// A data packet keeps its slice (what follows its FEC RTP header) in a block of the FEC
// frame pool; one without slice bytes leaves its slot unused, to count as lost later. A
// check packet takes its slot without data.
s32 CZavNetRcv::FecInsertPacket(TFecPack* pack) {
    if (!m_atFecPackets || !pack) return -1;
    const TFecRtpRscFld& f = pack->m_tFecRtpRscFld;
    const u16 sn = f.m_wSn;
    const bool isData = pack->m_tFecPackHdr.dwFecPackFlag == 0;
    // The slot depends on the SN alone, so two SNs 256 apart share a slot; while the earlier one
    // is still there, the later one is rejected.
    const s32 pos = sn & kFecRingMask;
    if (Flag(enLogFlag_Recv_FecPackInfo))
        ZavPrintf("FecInsertPacket: sn=%d, payloadlen=%d, mark=%d, timestamp=%d, bdataPack=%d, pos=%d\n", sn,
                  f.m_wPayloadLen, f.m_wMark, f.m_dwTs, isData, pos);
    TPacketInfo& slot = m_atFecPackets[pos];
    if (slot.m_bUsed) {
        if (slot.m_wSN != sn && Flag(0x1FF800u | 0xF8u))
            ZavPrintf("[PayLoad: %d]fec ##4 InsertPacket 7 error. Pos %d Used sn:%u(%u)\n", 107, pos, slot.m_wSN, sn);
        if (Flag(enLogFlag_Recv_LostPacket)) ZavPrintf("Insert packet error sn:%d\n", sn);
        // An occupied slot is never overwritten, so a duplicate packet is dropped and the first
        // copy stays.
        return -1;
    }
    // A slice exists only when the payload is longer than the FEC RTP header and no longer than L;
    // a payload of exactly the header length carries no frame bytes.
    const bool hasSlice = isData && pack->m_pbyData && f.m_wPayloadLen > kFecRtpHdrLen &&
                          f.m_wPayloadLen <= kFecMaxProtected;
    if (hasSlice) {
        TListBuffBlock* b = m_cListBuffFrmMgr.AllocOneBlock();
        if (!b) {
            if (Flag(enLogFlag_Recv_ErrorInfo)) ZavPrintf("[PayLoad: %d]fec ##5 Data Buff Full ###\n", 107);
            // When the frame pool is full, the oldest frame is forced out, lost or not, to free
            // blocks before one more try.
            FecProcessFrame(TRUE);
            b = m_cListBuffFrmMgr.AllocOneBlock();
            if (!b) {
                ZavPrintf("[PayLoad: %d]fec##6  ERROR: ReAllocate Buff error\n", 107);
                return -1;
            }
        }
        const u32 len = f.m_wPayloadLen - kFecRtpHdrLen;
        memcpy(b->GetBuffPtr(), pack->m_pbyData + kFecRtpHdrLen, len);
        b->m_dwRealLen = len;
        slot.m_ptDataBuff = b;
    }
    // A data packet without a slice still records its SN and timestamp, so FecProcessFrame can log
    // it and count it as lost.
    slot.m_bUsed = hasSlice || !isData;
    slot.m_wSN = sn;
    slot.m_wOriginSN = f.m_wOriginSN;
    slot.m_dwTS = f.m_dwTs;
    // Only a data packet can end a frame; check packets never carry the mark.
    slot.m_bMark = isData && f.m_wMark;
    return pos;
}

BOOL32 CZavNetRcv::FecUpdateFrameNum(s32 nPos) {
    if (!m_atFecPackets || nPos < 0 || nPos >= kRcvFecRingLen) return FALSE;
    const TPacketInfo& slot = m_atFecPackets[nPos];
    // A frame counts as buffered only when its marked last packet was actually stored.
    if (!slot.m_bUsed || !slot.m_bMark) return FALSE;
    m_nBuffFecFrameNum++;
    return TRUE;
}

void CZavNetRcv::FecDealFecPack(TFecPack* pack) {
    if (!FecCheckIfInsert(pack)) return;
    const s32 pos = FecInsertPacket(pack);
    if (pos < 0) return;
    if (m_nCurFecFrameStartPos < 0) {
        m_nCurFecFrameStartPos = pos;
    } else if (((pos - m_nCurFecFrameStartPos) & kFecRingMask) > 192) {
        FecProcessFrame(TRUE);
    }
    // A newly completed frame triggers a normal pass, and after a success, one more pass for a
    // frame still waiting behind it.
    if (FecUpdateFrameNum(pos) && FecProcessFrame(FALSE) && m_nBuffFecFrameNum > 0) FecProcessFrame(FALSE);
    // If too many frames are buffered, one more non-forced pass runs; it still delivers nothing
    // while the oldest frame has gaps.
    if (m_nBuffFecFrameNum > m_nFecBuffNumTH) FecProcessFrame(FALSE);
}

BOOL32 CZavNetRcv::FecProcessFrame(BOOL32 bForce) {
    if (!m_atFecPackets || m_nCurFecFrameStartPos < 0) return FALSE;
    const bool log = bForce && Flag(enLogFlag_Recv_LostPacket);
    u32 lost = 0;
    s32 first = m_nCurFecFrameStartPos;
    u16 expect = m_atFecPackets[first].m_wSN;
    // Empty slots at the start are skipped and counted as lost. If 255 in a row are empty, the
    // ring holds only gaps and is reset.
    for (s32 skipped = 0; !m_atFecPackets[first].m_bUsed; ++skipped) {
        if (skipped >= kRcvFecRingLen - 1) {
            FecResetAllPackets();
            return FALSE;
        }
        if (log)
            ZavPrintf("[PayLoad: %d]FecProcessFrame ##8 Lost Pack: SN= %d. Timestamp=%u. Origin SN=%d\n", 107, expect,
                      m_atFecPackets[first].m_dwTS, m_atFecPackets[first].m_wOriginSN);
        lost++;
        expect++;
        first = (first + 1) & kFecRingMask;
    }
    const u32 frameTs = m_atFecPackets[first].m_dwTS;
    s32 end = -1;
    s32 pos = first;
    for (s32 i = 0; i < kRcvFecRingLen; ++i) {
        TPacketInfo& s = m_atFecPackets[pos];
        if (s.m_bUsed && s.m_bMark) {
            end = pos;
            break;
        }
        if (!s.m_bUsed) {
            // Each gap gets the SN it should have had, so the lost-packet log shows the actual
            // missing numbers.
            s.m_wSN = expect;
            lost++;
            if (log)
                ZavPrintf("[PayLoad: %d]FecProcessFrame ##9 Lost Pack: SN= %d. Timestamp=%u. Origin SN=%d\n", 107, expect,
                          s.m_dwTS, s.m_wOriginSN);
        }
        expect++;
        pos = (pos + 1) & kFecRingMask;
    }
    // Without a marked packet anywhere in the ring, no frame can end, so everything is dropped.
    if (end < 0) {
        ZavPrintf("[PayLoad: %d]fec ##10 ERROR:FecProcessFrame is Full.\n", 107);
        FecResetAllPackets();
        return FALSE;
    }
    // A normal pass leaves a frame with gaps in place, so later packets can still fill them; only
    // a forced pass gives it up.
    if (!bForce && lost) return FALSE;
    if (m_nBuffFecFrameNum > 0) m_nBuffFecFrameNum--;
    if (!lost) {
        FecCompagesFinal(first, end);
    } else {
        // A dropped frame still uses up a frame ID, so IDs skip by one for each frame lost.
        m_FrmHdr.m_dwFrameID++;
        m_tRcvStatus.m_dwFrameID = m_FrmHdr.m_dwFrameID;
        m_tRcvStatistics.m_dwPackLose += lost;
    }
    if (m_nCurFecFrameStartPos < 0) return TRUE;
    // Freeing starts at the stored start, not at first, so the empty slots skipped before the
    // frame are cleared as well.
    for (s32 k = m_nCurFecFrameStartPos;; k = (k + 1) & kFecRingMask) {
        TPacketInfo& s = m_atFecPackets[k];
        if (s.m_ptDataBuff) m_cListBuffFrmMgr.FreeBuff(s.m_ptDataBuff);
        s.m_ptDataBuff = nullptr;
        s.m_bUsed = FALSE;
        s.m_bMark = FALSE;
        if (k == end) break;
    }
    const u16 endSn = m_atFecPackets[end].m_wSN;
    m_nCurFecFrameStartPos = (end + 1) & kFecRingMask;
    TPacketInfo& next = m_atFecPackets[m_nCurFecFrameStartPos];
    if (!next.m_bUsed) {
        // An empty next start gets the SN and timestamp that follow this frame, so the next skip
        // loop can count expected SNs from it.
        next.m_wSN = static_cast<u16>(endSn + 1);
        next.m_dwTS = frameTs + 1;
    }
    return TRUE;
}

u16 CZavNetRcv::FecCompagesFinal(s32 nStartPos, s32 nPos) {
    if (!m_pFecFinalFrameBuf) {
        // The rewrite buffer is allocated once, on first use, and kept for later frames.
        m_pFecFinalFrameBuf = static_cast<u8*>(malloc(2 * static_cast<size_t>(m_dwMaxFrameSize) + kRcvFrameHeadroom));
        if (!m_pFecFinalFrameBuf) return ERROR_NET_RCV_NOMEMORY;
    }
    u8* const buf = m_pFrameBuf;
    const u64 room = 2ull * m_dwMaxFrameSize;
    u32 joined = 0;
    // The frame's slices are joined in ring order into m_pFrameBuf, up to twice m_dwMaxFrameSize
    // bytes; an empty slot ends the join without a log and without a frame ID.
    for (s32 k = nStartPos;; k = (k + 1) & kFecRingMask) {
        const TPacketInfo& s = m_atFecPackets[k];
        if (!s.m_bUsed) {
            if (Flag(enLogFlag_Recv_LostPacket))
                ZavPrintf("FecCompagesFinal[lost] m_atfecpacket: pos:[%d], sn:[%d]\n", k, s.m_wSN);
            return 0;
        }
        if (s.m_ptDataBuff) {
            const u32 size = m_cListBuffFrmMgr.GetBuffSize(s.m_ptDataBuff);
            if (joined + static_cast<u64>(size) > room) {
                // Larger than the frame buffer: given up like a frame whose length disagrees.
                m_FrmHdr.m_dwFrameID++;
                m_tRcvStatus.m_dwFrameID = m_FrmHdr.m_dwFrameID;
                return 0;
            }
            joined += m_cListBuffFrmMgr.ReadBuff(s.m_ptDataBuff, buf + joined);
        }
        if (k == nPos) break;
    }
    TFecFrmHdr h{};
    if (joined >= kFecFrmHdrLen) ParseFrmHdr(&h, buf);
    if (Flag(enLogFlag_Recv_FecPackInfo))
        ZavPrintf("FecCompagesFinal:ParseFrmHdr, frame len:[%d], rate:[%d], pt:[%d], key:[%d], width:[%d], height:[%d], buf "
                  "payload len:[%d] wReserved:[%d]\n",
                  h.dwFrameLen, h.byFrameRate, h.dwPayload, h.bIFrame, h.wWidth, h.wheight, joined, h.wReserved);
    // The header length must match the joined bytes exactly: for example, slices of 400, 400 and
    // 200 bytes give 1000, so dwFrameLen must equal 1000 minus kFecFrmHdrLen.
    if (joined < kFecFrmHdrLen || h.dwFrameLen != joined - kFecFrmHdrLen) {
        if (joined) {
            m_FrmHdr.m_dwFrameID++;
            m_tRcvStatus.m_dwFrameID = m_FrmHdr.m_dwFrameID;
            if (Flag(enLogFlag_Recv_LostFrame))
                ZavPrintf("FecCompagesFinal:lost frame id++ ##45, nstartpos=%d,nendpos=%d, frame len [%d]!=buf len:[%d]\n",
                          nStartPos, nPos, h.dwFrameLen, joined);
        }
        return 0;
    }
    m_tRcvStatistics.m_dwFrameNum++;
    // The timestamp advances by a fixed 40 for each delivered frame, whatever timestamps the
    // packets had.
    m_FrmHdr.m_dwTimeStamp += 40;
    m_FrmHdr.m_dwDataSize = h.dwFrameLen;
    m_FrmHdr.m_tVideoParam.m_bKeyFrame = h.bIFrame;
    m_FrmHdr.m_tVideoParam.m_wVideoWidth = h.wWidth;
    m_FrmHdr.m_tVideoParam.m_wVideoHeight = h.wheight;
    m_FrmHdr.m_byFrameRate = h.byFrameRate;
    m_FrmHdr.m_byMediaType = static_cast<u8>(h.dwPayload);
    if (!IsVideoType(h.dwPayload)) m_FrmHdr.m_byAudioMode = static_cast<u8>(h.wWidth);
    m_FrmHdr.m_dwSSRC = m_tLastInfo.m_dwSSRC;
    m_FrmHdr.m_dwFrameID++;
    m_tRcvStatus.m_dwFrameID = m_FrmHdr.m_dwFrameID;
    m_FrmHdr.m_pData = buf + kFecFrmHdrLen;
    m_FrmHdr.m_dwPreBufSize = 0;
    if (h.dwPayload == 106 && m_bHd) {
        const u8* in = buf + kFecFrmHdrLen;
        const u32 len = h.dwFrameLen;
        // The rewrite is attempted only when the frame begins with the 00 00 00 01 start code.
        if (len < 4 || in[0] || in[1] || in[2] || in[3] != 1) {
            if (Flag(enLogFlag_Recv_LostFrame))
                ZavPrintf("[vorlane]parse h264 fail, use 00-00-00-01 flag, first 4 byte:%u-%u-%u-%u\n", len > 0 ? in[0] : 0,
                          len > 1 ? in[1] : 0, len > 2 ? in[2] : 0, len > 3 ? in[3] : 0);
            return ERROR_SND_H264_HEAD;
        }
        // The output is a table of 4-byte unit lengths, zeroed in advance, followed by the units
        // themselves, each keeping its start code and padded to a multiple of 4. For example,
        // units of 10 and 7 bytes give entries 12 and 8, and out ends at kH264HdTableLen plus 20.
        u8* const table = m_pFecFinalFrameBuf + 4;
        const u64 outRoom = 2ull * m_dwMaxFrameSize + kRcvFrameHeadroom - 4;
        memset(table, 0, kH264HdTableLen);
        u64 out = kH264HdTableLen;
        u32 units = 0;
        for (u32 i = 0; i < len;) {
            // The search for the next start code begins 4 bytes in, past this unit's own; if none
            // is found, the unit runs to the end of the frame.
            u32 j = i + 4;
            while (j + 4 <= len && !(in[j] == 0 && in[j + 1] == 0 && in[j + 2] == 0 && in[j + 3] == 1)) ++j;
            if (j + 4 > len) j = len;
            // A frame with too many units is dropped, leaving the table's final entry unwritten.
            if (units >= kMaxH264Nalu - 1) {
                if (Flag(enLogFlag_Recv_LostFrame)) ZavPrintf("[vorlane]h264 frame big than [%d] nalu\n", kMaxH264Nalu);
                return 0;
            }
            const u32 unit = j - i;
            const u32 padded = (unit + 3) & ~3u;
            if (out + padded > outRoom) return 0;
            memcpy(table + out, in + i, unit);
            memset(table + out + unit, 0, padded - unit);
            memcpy(table + 4 * units, &padded, 4);
            units++;
            out += padded;
            i = j;
        }
        // The consumer receives the table and the units together, in place of the joined bytes.
        m_FrmHdr.m_pData = table;
        m_FrmHdr.m_dwDataSize = static_cast<u32>(out);
    }
    if (m_bRcvStart && m_pFrameCallBackHandler) {
        // The last tick is stored only while callback logging is on, so the logged interval
        // measures the time between logged callbacks.
        const u32 now = ZavTickGet();
        if (Flag(enLogFlag_Recv_CallBackVid)) {
            ZavPrintf("[CompagesFecFinal] FRAME Info:m_byMediaType=%d, m_dwTimeStamp=%u, m_dwFrameID=%d, m_dwDataSize=%d, "
                      "m_bKeyFrame=%d, m_wVideoWidth=%d, m_wVideoHeight=%d, cur tick:%d, last tick:[%d], interval:[%d]\n",
                      m_FrmHdr.m_byMediaType, m_FrmHdr.m_dwTimeStamp, m_FrmHdr.m_dwFrameID, m_FrmHdr.m_dwDataSize,
                      m_FrmHdr.m_tVideoParam.m_bKeyFrame, m_FrmHdr.m_tVideoParam.m_wVideoWidth,
                      m_FrmHdr.m_tVideoParam.m_wVideoHeight, now, m_dwLastFecCallBackTick, now - m_dwLastFecCallBackTick);
            m_dwLastFecCallBackTick = now;
        }
        // Delivery needs both a started receiver and a handler; the frame is recorded only after
        // the handler returns.
        m_pFrameCallBackHandler(&m_FrmHdr, m_pContext);
        DoRecordFrame(&m_FrmHdr, m_FrmHdr.m_tVideoParam.m_wVideoWidth, m_FrmHdr.m_tVideoParam.m_wVideoHeight);
    } else if (Flag(enLogFlag_Recv_LostFrame)) {
        ZavPrintf("FecCompagesFinal:fec not callback. m_bRcvStart:[%d]\n", m_bRcvStart);
    }
    return 0;
}

void CZavNetRcv::FecResetAllPackets() {
    if (!m_atFecPackets) return;
    // Clearing the start first makes every later lookup treat the ring as empty.
    m_nCurFecFrameStartPos = -1;
    if (Flag(enLogFlag_Recv_Create)) {
        ZavPrintf("[PayLoad: %d]fec Block Buff, FreeBlocks:%u, MinFreeBlocks:%u\n", 107, m_cListBuffFrmMgr.GetFreeBlocks(),
                  m_cListBuffFrmMgr.GetMinFreeBlocks());
        ZavPrintf("fec lost frame id++ ##42\n");
    }
    for (s32 i = 0; i < kRcvFecRingLen; ++i) {
        if (m_atFecPackets[i].m_ptDataBuff) m_cListBuffFrmMgr.FreeBuff(m_atFecPackets[i].m_ptDataBuff);
        m_atFecPackets[i] = TPacketInfo{};
    }
    // A reset also uses up a frame ID, so whatever frame was pending shows up as lost.
    m_FrmHdr.m_dwFrameID++;
    m_tRcvStatus.m_dwFrameID = m_FrmHdr.m_dwFrameID;
    m_nFecSNErrCount = 0;
    m_nBuffFecFrameNum = 0;
}

}  // namespace zav
