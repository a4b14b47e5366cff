// Legacy XOR FEC: headers and the group codec.
#include "source/media/zav_impl/zav_xorfec.h"

#include <stdio.h>
#include <string.h>

#include "source/common/vorl_byteorder.h"
#include "source/media/zav_impl/zav_platform.h"

namespace zav {

namespace {

// dst ^= src over len bytes (a multiple of 4), word by word.
void XorInto(u8* dst, const u8* src, u32 len) {
    for (u32 i = 0; i < len; i += 4) {
        // Loads and stores go through memcpy, so the buffers need no 4-byte alignment.
        u32 a, b;
        memcpy(&a, dst + i, 4);
        memcpy(&b, src + i, 4);
        a ^= b;
        memcpy(dst + i, &a, 4);
    }
}

// Up to kFecMaxDataPack packets of 1 to 1400 bytes; the length must be a multiple of 4 because
// XorInto steps one word at a time.
bool ArgsOk(const TFecGroup* g, u32 ver, u32 num, u32 len) {
    return g && ver > 0 && num >= 1 && num <= static_cast<u32>(kFecMaxDataPack) && len >= 1 && len <= kFecMaxProtected &&
           len % 4 == 0;
}

// A present data packet must carry flag 0, the 8-byte header length, the caller's version and
// mode, zero reserved and CRC fields, and a position below n.
bool DataHeaderOk(const TFecPackHdr& h, u32 ver, u32 mode, u32 n) {
    return h.dwFecPackHdrLen == kFecPackHdrLen && h.dwFecPackFlag == 0 && h.dwVersion == ver && h.dwMode == mode &&
           h.dwFecCrcType == 0 && h.dwReserved1 == 0 && h.dwCountIntraGroup <= n - 1 && h.dwReserved2 == 0;
}

// Same checks for a check packet with flag 1; callers pass n as maxPos in mode 0 and n + 2 in mode
// 2.
bool CheckHeaderOk(const TFecPackHdr& h, u32 ver, u32 mode, u32 maxPos) {
    return h.dwFecPackHdrLen == kFecPackHdrLen && h.dwFecPackFlag == 1 && h.dwVersion == ver && h.dwMode == mode &&
           h.dwFecCrcType == 0 && h.dwReserved1 == 0 && h.dwCountIntraGroup <= maxPos && h.dwReserved2 == 0;
}

TFecPackHdr CheckHeader(u32 ver, u32 mode, u32 pos, u32 len) {
    TFecPackHdr h{};
    h.dwFecPackHdrLen = kFecPackHdrLen;
    h.dwFecPackFlag = 1;
    h.dwVersion = ver;
    h.dwMode = mode;
    h.dwCountIntraGroup = pos;
    h.dwPayloadLen = len;
    return h;
}

// Rebuilds the one missing packet of data packets [first, first + count) from `check`.
// -1 when more than one is missing, a present header is bad or the missing one has no
// buffer; 0 otherwise (nothing missing included).
s32 RebuildRow(TFecGroup* g, u32 first, u32 count, const TFecPack* check, u32 ver, u32 mode, u32 n, u32 len,
               bool* pbMissing) {
    TFecPack* missing = nullptr;
    for (u32 i = first; i < first + count; ++i) {
        TFecPack& p = g->m_tFecDataPack[i];
        // A payload length of 0 marks a lost packet; a second lost one in the same range makes it
        // undecodable.
        if (p.m_tFecPackHdr.dwPayloadLen == 0) {
            if (missing) return -1;
            missing = &p;
        } else if (!DataHeaderOk(p.m_tFecPackHdr, ver, mode, n) || !p.m_pbyData) {
            return -1;
        }
    }
    *pbMissing = missing != nullptr;
    // With no check packet, the call only validates the range and reports through pbMissing.
    if (!missing || !check) return 0;
    if (!missing->m_pbyData || !check->m_pbyData) return -1;
    // The check is the XOR of all data packets, so XOR-ing it with the survivors leaves the lost
    // one: with P = A ^ B ^ C and B lost, P ^ A ^ C = B.
    memcpy(missing->m_pbyData, check->m_pbyData, len);
    for (u32 i = first; i < first + count; ++i)
        if (&g->m_tFecDataPack[i] != missing) XorInto(missing->m_pbyData, g->m_tFecDataPack[i].m_pbyData, len);
    missing->m_bRecovery = TRUE;
    return 0;
}

}  // namespace

// Packs 8 bytes, cutting each field to its width: header length 8, flag 1, version 1 and mode 2
// give byte 0 = 1 << 6 | 1 << 5 | 1 << 3 | 2 = 0x6A; the position gets 6 bits, and the payload
// length gets 12, with its high nibble in byte 2.
BOOL32 SetFecPackHdr(TFecPackHdr h, u8* p) {
    if (!p) return FALSE;
    p[0] = static_cast<u8>(((h.dwFecPackHdrLen / 4 - 1) & 3) << 6 | (h.dwFecPackFlag & 1) << 5 | (h.dwVersion & 3) << 3 |
                           (h.dwMode & 7));
    p[1] = static_cast<u8>((h.dwReserved1 & 3) << 6 | (h.dwCountIntraGroup & 0x3F));
    p[2] = static_cast<u8>((h.dwFecCrcType & 3) << 6 | (h.dwReserved2 & 3) << 4 | ((h.dwPayloadLen >> 8) & 0x0F));
    p[3] = static_cast<u8>(h.dwPayloadLen);
    p[4] = static_cast<u8>(h.dwFecTotalPackNum);
    p[5] = static_cast<u8>(h.dwRes4);
    vorl_put_be16(p + 6, static_cast<u16>(h.dwRes3));
    return TRUE;
}

// The 2-bit length code c gives c × 4 + 4 bytes, so code 1 is 8; the payload length is the low 12
// bits of bytes 2 and 3.
BOOL32 ParseFecPackHdr(TFecPackHdr* h, const u8* p) {
    if (!p || !h) return FALSE;
    h->dwFecPackHdrLen = ((p[0] >> 6) & 3) * 4 + 4;
    h->dwFecPackFlag = (p[0] >> 5) & 1;
    h->dwVersion = (p[0] >> 3) & 3;
    h->dwMode = p[0] & 7;
    h->dwReserved1 = (p[1] >> 6) & 3;
    h->dwCountIntraGroup = p[1] & 0x3F;
    h->dwFecCrcType = (p[2] >> 6) & 3;
    h->dwReserved2 = (p[2] >> 4) & 3;
    h->dwPayloadLen = vorl_get_be16(p + 2) & 0x0FFF;
    h->dwFecTotalPackNum = p[4];
    h->dwRes4 = p[5];
    h->dwRes3 = vorl_get_be16(p + 6);
    return TRUE;
}

// 12 bytes: byte 0 zero, the marker in the top bit of byte 1, then payload length, timestamp,
// Resd1 and checksum, all big-endian.
BOOL32 SetFecRtpHdr(TFecRtpHdr h, u8* p) {
    if (!p) return FALSE;
    p[0] = 0;
    p[1] = static_cast<u8>((h.m_wRtpPXM & 1) << 7);
    vorl_put_be16(p + 2, h.m_wPayloadLen);
    vorl_put_be32(p + 4, h.m_dwRtpTimestamp);
    vorl_put_be16(p + 8, h.m_wResd1);
    vorl_put_be16(p + 10, h.m_wCheckSum);
    return TRUE;
}

// Reads marker, length, timestamp and checksum only; bytes 8 and 9 and the sequence-number fields
// are left as they were.
BOOL32 ParseFecRtpHdr(TFecRtpRscFld* f, const u8* p) {
    if (!p || !f) return FALSE;
    f->m_wMark = (p[1] >> 7) & 1;
    f->m_wPayloadLen = vorl_get_be16(p + 2);
    f->m_dwTs = vorl_get_be32(p + 4);
    f->m_wCheckSum = vorl_get_be16(p + 10);
    return TRUE;
}

// First word: I-frame bit 31, payload type in bits 30-24, reserved in bits 23-20, frame length in
// the low 20 bits; wReserved is copied in host byte order.
BOOL32 SetFecFrmHdr(TFecFrmHdr h, u8* p) {
    if (!p) return FALSE;
    vorl_put_be32(p, (h.bIFrame ? 1u << 31 : 0) | (h.dwPayload & 0x7F) << 24 | (h.dwReserved & 0xF) << 20 |
                         (h.dwFrameLen & 0xFFFFF));
    vorl_put_be16(p + 4, h.wWidth);
    vorl_put_be16(p + 6, h.wheight);
    p[8] = h.byReserved;
    p[9] = h.byFrameRate;
    memcpy(p + 10, &h.wReserved, 2);
    return TRUE;
}

BOOL32 ParseFrmHdr(TFecFrmHdr* h, const u8* p) {
    if (!p || !h) return FALSE;
    const u32 w = vorl_get_be32(p);
    h->bIFrame = (w >> 31) & 1;
    h->dwPayload = (w >> 24) & 0x7F;
    h->dwReserved = (w >> 20) & 0xF;
    h->dwFrameLen = w & 0xFFFFF;
    h->wWidth = vorl_get_be16(p + 4);
    h->wheight = vorl_get_be16(p + 6);
    h->byReserved = p[8];
    h->byFrameRate = p[9];
    memcpy(&h->wReserved, p + 10, 2);
    return TRUE;
}

s32 sender_fec_calc(TFecGroup* g, u32 ver, u32 mode, u32 n, u32 len) {
    if (!ArgsOk(g, ver, n, len)) return -1;
    // Mode 0 builds one check at position 0 from all n data packets; mode 1 is refused, and modes
    // above 2 only print and return 0 with the group untouched.
    switch (mode) {
        case 0: {
            TFecPack& check = g->m_tFecCrcPack[0];
            if (!check.m_pbyData) return -1;
            check.m_tFecPackHdr = CheckHeader(ver, 0, 0, len);
            memset(check.m_pbyData, 0, len);
            for (u32 i = 0; i < n; ++i) {
                if (!g->m_tFecDataPack[i].m_pbyData) return -1;
                XorInto(check.m_pbyData, g->m_tFecDataPack[i].m_pbyData, len);
            }
            g->m_byCrcPackNum = 1;
            return 0;
        }
        case 1:
            return -1;
        case 2:
            return sender_raid5_interleave_handler(g, ver, n, len);
        default:
            ZavPrintf("Can not recognize the algorithm!\n");
            return 0;
    }
}

s32 sender_raid5_interleave_handler(TFecGroup* g, u32 ver, u32 n, u32 len) {
    if (!ArgsOk(g, ver, n, len)) return -1;
    // Only (n / 3) × 3 packets are covered; with n = 16, the last one is in no row and keeps its
    // place.
    if (n % 3) ZavPrintf("##fec recv pack num not valid\n");
    const u32 row = n / 3;
    // Check j protects row j, data packets j × row to (j + 1) × row - 1: for n = 15, rows 0-4, 5-9
    // and 10-14.
    for (u32 j = 0; j < 3; ++j) {
        TFecPack& check = g->m_tFecCrcPack[j];
        if (!check.m_pbyData) return -1;
        check.m_tFecPackHdr = CheckHeader(ver, 2, j, len);
        memset(check.m_pbyData, 0, len);
        for (u32 i = j * row; i < (j + 1) * row; ++i) {
            if (!g->m_tFecDataPack[i].m_pbyData) return -1;
            XorInto(check.m_pbyData, g->m_tFecDataPack[i].m_pbyData, len);
        }
    }
    g->m_byCrcPackNum = 3;
    // Whole records are copied, so only pointers and headers move, not payload bytes; position i
    // takes record i / 3 + row × (i % 3), which for n = 15 gives the send order 0, 5, 10, 1, 6,
    // 11, 2, and so on.
    TFecPack original[kFecMaxDataPack];
    memcpy(original, g->m_tFecDataPack, sizeof(original));
    for (u32 i = 0; i < 3 * row; ++i) g->m_tFecDataPack[i] = original[FecInterleaveSource(i, n)];
    return 0;
}

s32 receiver_fec_calc(TFecGroup* g, u32 ver, u32 mode, u32 n, u32 len) {
    if (!ArgsOk(g, ver, n, len)) return -1;
    if (mode == 2) return receiver_raid5_interleave_handler(g, ver, n, len);
    if (mode != 0) return -1;
    bool missing = false;
    // The first pass finds and validates without a check, so a complete group succeeds even when
    // its check packet is absent or bad.
    s32 ret = RebuildRow(g, 0, n, nullptr, ver, 0, n, len, &missing);
    if (ret != 0 || !missing) return ret;
    const TFecPack& check = g->m_tFecCrcPack[0];
    if (check.m_tFecPackHdr.dwPayloadLen == 0) return -2;
    if (!CheckHeaderOk(check.m_tFecPackHdr, ver, 0, n)) return -3;
    return RebuildRow(g, 0, n, &check, ver, 0, n, len, &missing);
}

s32 receiver_raid5_interleave_handler(TFecGroup* g, u32 ver, u32 n, u32 len) {
    if (!ArgsOk(g, ver, n, len)) return -1;
    const u32 row = n / 3;
    TFecPack received[kFecMaxDataPack];
    memcpy(received, g->m_tFecDataPack, sizeof(received));
    // Undoes the sender's permutation: the record received at position i goes back to original
    // position FecInterleaveSource(i, n).
    for (u32 i = 0; i < 3 * row; ++i) g->m_tFecDataPack[FecInterleaveSource(i, n)] = received[i];
    s32 result = 0;
    for (u32 j = 0; j < 3; ++j) {
        const TFecPack& check = g->m_tFecCrcPack[j];
        // A row whose check is lost or bad is still validated; rows are decoded independently, and
        // any row with two losses or a bad data header makes the result -1 without stopping the
        // others.
        const bool checkOk = check.m_tFecPackHdr.dwPayloadLen != 0 && CheckHeaderOk(check.m_tFecPackHdr, ver, 2, n + 2);
        bool missing = false;
        if (RebuildRow(g, j * row, row, checkOk ? &check : nullptr, ver, 2, n, len, &missing) != 0) result = -1;
    }
    return result;
}

u16 FecCalc(TFecGroup* g) {
    if (!g) return 0;
    g->m_tFecCrcPack[0].m_tFecPackHdr = CheckHeader(1, 0, 5, 1000);
    g->m_byCrcPackNum = 1;
    return 0;
}

s32 fec_get_version(char* buf) {
    if (!buf) return -1;
    // No size is passed, so the caller's buffer must hold the whole line, build date and time
    // included.
    sprintf(buf, "FEC version: %s\t, Compiled at: %s %s\n", "FEC.ZAV R4.1.2.1.20071023", __DATE__, __TIME__);
    return 0;
}

}  // namespace zav
