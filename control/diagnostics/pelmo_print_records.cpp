// Record printers: each reads its record as it lies in a message body (big-endian
// fields) by byte offset, and prints on the console (plain or indented) or the log.
#include <string.h>

#include <algorithm>
#include <string>

#include "control/diagnostics/msg_print.h"
#include "control/diagnostics/pelmo_print.h"
#include "control/diagnostics/pelmohelp_texts.h"
#include "control/model/call_addr.h"
#include "control/model/model_print.h"

namespace {

// The indent passed to the indented FormatPrintf overload for a record's field lines.
constexpr int kIndent = 2;
constexpr const char kHidden[] = "******";
constexpr u32 kMaxKeyLen = 17;  // key bytes the record holds (offsets 5..21)

// Reads a record by offset.
struct R {
    // A borrowed pointer to the record's first byte. No read is bounds-checked, so every offset
    // used by a printer must lie inside the record it was given.
    const u8* p;
    u8 b(size_t n) const { return p[n]; }
    // The first byte is the high byte; for example, 0x01 0x2C gives 300.
    u16 be16(size_t n) const { return static_cast<u16>((p[n] << 8) | p[n + 1]); }
    u32 be32(size_t n) const {
        return (u32{p[n]} << 24) | (u32{p[n + 1]} << 16) | (u32{p[n + 2]} << 8) | u32{p[n + 3]};
    }
    // Host byte order, unlike be16. Copying with memcpy avoids an unaligned load at odd offsets.
    u16 raw16(size_t n) const {
        u16 w;
        memcpy(&w, p + n, sizeof w);
        return w;
    }
    u32 raw32(size_t n) const {
        u32 dw;
        memcpy(&dw, p + n, sizeof dw);
        return dw;
    }
    // The TMt at n.
    u8 MainType(size_t n) const { return p[n] & 0x0F; }
    // Only the low nibble of each of the first two bytes holds a type; the high nibbles belong to
    // McuId.
    u8 SubType(size_t n) const { return p[n + 1] & 0x0F; }
    // Combines the high nibble of byte n, the high nibble of byte n+1 and all of byte n+2. For
    // example, 0x12 0x34 0x56 gives 1*4096 + 3*256 + 86 = 4950, and 0xF? 0xF? 0xFF gives 0xFFFF.
    u16 McuId(size_t n) const { return static_cast<u16>((p[n] >> 4) * 4096 + (p[n + 1] >> 4) * 256 + p[n + 2]); }
    // Not printed: not an MCU without a terminal id, or no MCU.
    bool MtUnset(size_t n) const { return (MainType(n) != 1 && p[n + 3] == 0) || McuId(n) == 0xFFFF; }
    // A text field of nWidth bytes, up to its first zero byte.
    std::string Text(size_t n, size_t nWidth) const {
        // strnlen stops at nWidth, so a field that fills its whole width with no zero byte is
        // still read safely.
        const char* psz = reinterpret_cast<const char*>(p + n);
        return std::string(psz, strnlen(psz, nWidth));
    }
};

// Views any record as raw bytes so that R can read it by offset.
template <typename T>
const u8* Bytes(const T* p) {
    return reinterpret_cast<const u8*>(p);
}

// A secret as shown: masked when set, empty when not.
const char* Secret(bool bSet) { return bSet ? kHidden : ""; }

// A known value returns a literal. Any other value is formatted into the caller's buffer, so the
// result is only valid while that buffer lives; for example, 9 gives "WRONG VALUE<9>".
const char* FecName(u8 by, char* pchBuf, size_t nSize) {
    switch (by) {
        case 0: return "NONE";
        case 1: return "RAID5";
        case 2: return "RAID6";
        default: snprintf(pchBuf, nSize, "WRONG VALUE<%d>", by); return pchBuf;
    }
}

// The frame rate less 128 for the marked rates of media type 106 (any type when bAlways).
int Fps(u8 byRate, u8 byMediaType, bool bAlways = false) {
    // For example, a rate of 158 with media type 106 gives 30. The same rate with type 97 stays
    // 158 unless bAlways is set, and a rate of 128 or less is never changed.
    return (byRate > 128 && (bAlways || byMediaType == 106)) ? byRate - 128 : byRate;
}

// Counts the set bits over nBytes bytes, using the GCC/Clang popcount builtin on each byte.
int Bits(const u8* pby, size_t nBytes) {
    int n = 0;
    for (size_t i = 0; i < nBytes; ++i) n += __builtin_popcount(pby[i]);
    return n;
}

// The alias text, on the log or (bPlain) on the console.
void AliasText(const u8* pby, bool bPlain) {
    const R r{pby};
    char achText[300];
    // Byte 0 is the alias type. Types 2 to 5 share the 128-byte text at offset 1, and type 6 falls
    // through to the default line.
    switch (r.b(0)) {
        case 0: snprintf(achText, sizeof achText, "null alias"); break;
        // The IP address and port sit after the 128-byte text area, at offsets 129 and 133, both
        // big-endian.
        case 1: snprintf(achText, sizeof achText, "IP: 0x%x:%d", r.be32(129), r.be16(133)); break;
        case 2: snprintf(achText, sizeof achText, "E164: %s", r.Text(1, 128).c_str()); break;
        case 3: snprintf(achText, sizeof achText, "H323ID: %s", r.Text(1, 128).c_str()); break;
        case 4: snprintf(achText, sizeof achText, "H320ID: %s", r.Text(1, 128).c_str()); break;
        case 5: snprintf(achText, sizeof achText, "H320Alias: %s", r.Text(1, 128).c_str()); break;
        // Type 7 reuses the start of the text area: a big-endian IP at offset 1, then a 124-byte
        // E164 text at offset 5.
        case 7: snprintf(achText, sizeof achText, "PU Ip: 0x%x E164:%s", r.be32(1), r.Text(5, 124).c_str()); break;
        default: snprintf(achText, sizeof achText, "Other type alias!"); break;
    }
    // The same text goes either to the console or to the log; snprintf truncates at 300 bytes, and
    // even the longest prefix plus a 128-byte text fits.
    if (bPlain) {
        CPrint::FormatPrintf("%s", achText);
        CPrint::FormatPrintf(" \n");
    } else {
        StaticLog("%s", achText);
        StaticLog(" \n");
    }
}

// Only a blank line goes to the console; the terminal table itself goes to the log.
void PrintTMtLog(const R& r, size_t n) {
    CPrint::FormatPrintf("\n");
    StaticLog("|-----------------------------------------------|\n");
    StaticLog("| %5s | %5s | %5s | %5s | %5s | %5s |\n", "MainT", "SubT", "McuId", "MtId", "DriId", "Conf");
    StaticLog("|-----------------------------------------------|\n");
    StaticLog("| %5d | %5d | %5d | %5d | %5d | %5d |\n", r.MainType(n), r.SubType(n), r.McuId(n), r.b(n + 3),
              r.b(n + 4), r.b(n + 5));
}

// Main type 3 is shown as mcu/mt. Otherwise a nonzero id byte is shown as an equipment id, and a
// zero id as NULL.
void PrintSrc(const R& r, size_t n, const char* pszWhat) {
    if (r.MainType(n) == 3) {
        StaticLog("\t%s: mcu%dmt%d\n", pszWhat, r.McuId(n), r.b(n + 3));
    } else if (r.b(n + 3) != 0) {
        StaticLog("\t%s: eqp%d\n", pszWhat, r.b(n + 3));
    } else {
        StaticLog("\t%s: NULL\n", pszWhat);
    }
}

// Uses the same unset test as TMtExt and TMtStatus, so a terminal with MCU id 0xFFFF shows as
// NULL.
void PrintSelect(const R& r, size_t n, const char* pszWhat) {
    if (r.MtUnset(n)) {
        StaticLog("\tSelect %s MT: NULL\n", pszWhat);
    } else {
        StaticLog("\tSelect %s MT: mcu%dmt%d\n", pszWhat, r.McuId(n), r.b(n + 3));
    }
}

// The bitrate word packs two values: the top bit is printed in the HP column and the low 15 bits
// as the bitrate. For example, 0x8400 gives HP 1 and bitrate 1024. The H.329 column is always
// "NULL" on these rows.
void CapRow(const char* pszName, const R& r, size_t nBr, size_t nType, size_t nRes, size_t nFps, size_t nAudio) {
    CPrint::FormatPrintf("%11s | %4d %6d %6d %7d %5s %5d| %5d\n", pszName, r.b(nType), r.b(nRes),
                         Fps(r.b(nFps), r.b(nType)), r.be16(nBr) & 0x7FFF, "NULL", r.be16(nBr) >> 15, r.b(nAudio));
}

// Adapts a byte pointer to the matching typed Print overload so that every PrintRecord slot has
// the same signature.
template <typename T>
void PrintAs(const u8* pby) {
    CPelmoPrint::Print(reinterpret_cast<const T*>(pby));
}

}  // namespace

// --- small records ----------------------------------------------------------------------

void CPelmoPrint::Print(const TVmpChnnlMember* p) {
    if (p == nullptr) return;
    const R r{Bytes(p)};
    CPrint::FormatPrintf("TVmpChnnlMember:\n");
    CPrint::FormatPrintf(kIndent, "m_byChnIdx:%d\n m_byVmpMember:%d\n m_byMemberType:%d\n", r.b(0), r.b(1), r.b(2));
}

void CPelmoPrint::Print(const TAudioTypeDesc* p) {
    if (p == nullptr) return;
    const R r{Bytes(p)};
    if (r.b(0) == 255) return;  // an unused slot
    CPrint::FormatPrintf("TAudioTypeDesc:\n");
    CPrint::FormatPrintf(kIndent, "MediaType:%d\n TrackNum:%d\n", r.b(0), r.b(1));
}

void CPelmoPrint::Print(const TVideoStreamCap* p) {
    if (p == nullptr) return;
    const R r{Bytes(p)};
    CPrint::FormatPrintf("TVideoStreamCap:\n");
    // Fps is called with bAlways set, so a marked rate is reduced for any media type here, not
    // only type 106.
    CPrint::FormatPrintf(kIndent, "MediaType:%d  Res:%d  HP:%d  FPs:%d  BR:%d\n", r.b(2), r.b(3), r.be16(0) >> 15,
                         Fps(r.b(4), r.b(2), true), r.be16(0) & 0x7FFF);
}

void CPelmoPrint::Print(const TAudAACCap* p) {
    if (p == nullptr) return;
    const R r{Bytes(p)};
    CPrint::FormatPrintf("TAudAACCap:\n");
    CPrint::FormatPrintf(kIndent, "AudioMediaType:%d\n SampleFreq:%d\n ChnlType:%d\n Bitrate:%d\n MaxFrameNum:%d\n",
                         r.b(0), r.b(1), r.b(2), r.be16(3), r.b(5));
}

void CPelmoPrint::Print(const TTransportAddr* p) {
    if (p == nullptr) return;
    const R r{Bytes(p)};
    CPrint::FormatPrintf("TTransportAddr:\n");
    CPrint::FormatPrintf(kIndent, "IpAddr:%s\n Port:%d\n", CCallAddr::GetIpStr(r.be32(0)), r.be16(4));
}

void CPelmoPrint::Print(const TDoublePayload* p) {
    if (p == nullptr) return;
    const R r{Bytes(p)};
    CPrint::FormatPrintf("TDoublePayload:\n");
    CPrint::FormatPrintf(kIndent, "m_byRealPayload:%d\n m_byActivePayload:%d\n", r.b(0), r.b(1));
}

void CPelmoPrint::Print(const TMtPollParam* p) {
    if (p == nullptr) return;
    const R r{Bytes(p)};
    CPrint::FormatPrintf("TMtPollParam:\n");
    CPrint::FormatPrintf(kIndent,
                         "MainType:%d\n SubType:%d\n McuId:%d\n MtId:%d\n ConfDriId:%d\n ConfIdx:%d\n KeepTime:%d\n "
                         "PollNum:%d\n",
                         r.MainType(0), r.SubType(0), r.McuId(0), r.b(3), r.b(4), r.b(5), r.be16(6), r.be32(8));
}

void CPelmoPrint::Print(const TSwitchInfo* p) {
    if (p == nullptr) return;
    const R r{Bytes(p)};
    CPrint::FormatPrintf("TSwitchInfo:\n");
    CPrint::FormatPrintf(kIndent, "DstTMtMcuId:%d\n DstTMtEqpId:%d\n SrcTMtMcuId:%d\n SrcTMtEqpId:%d\n", r.McuId(0),
                         r.b(3), r.McuId(6), r.b(9));
    CPrint::FormatPrintf(kIndent, "DstChnnlIdx:%d\n SrcChnnlIdx:%d\n SwitchMode:%d\n", r.b(13), r.b(14), r.b(12));
}

void CPelmoPrint::Print(const TMediaEncrypt* p) {
    if (p == nullptr) return;
    const R r{Bytes(p)};
    // The key is never shown; its length is read but no byte past the record.
    const u32 dwKeyLen = r.be32(1);
    CPrint::FormatPrintf("TMediaEncrypt:\n");
    // std::min caps the length at kMaxKeyLen, which leaves "greater than zero" unchanged: any
    // nonzero KeyLen shows the mask, and 0 shows an empty key.
    CPrint::FormatPrintf(kIndent, "EncryptMode:%d\n KeyLen:%d\n EncKey:%s\n", r.b(0), dwKeyLen,
                         Secret(std::min(dwKeyLen, kMaxKeyLen) > 0));
}

void CPelmoPrint::Print(const TConfAllMcuInfo* p) {
    if (p == nullptr) return;
    const R r{Bytes(p)};
    u8 bySMcu = 0;
    // Walks 600 two-byte entries and counts those whose first byte is nonzero and second byte is
    // zero. The cascade count follows the table as a big-endian word at offset 1200.
    for (size_t i = 0; i < 600; ++i) {
        if (r.b(2 * i) != 0 && r.b(2 * i + 1) == 0) ++bySMcu;
    }
    CPrint::FormatPrintf("TConfAllMcuInfo:\n");
    CPrint::FormatPrintf(kIndent, "CascadeMcuCount:%d\n SMcuNum:%d\n", r.be16(1200), bySMcu);
}

void CPelmoPrint::Print(const TConfMtInfo* p) {
    if (p == nullptr) return;
    const R r{Bytes(p)};
    // Both bytes equal to 0xFF means the same in either byte order, so the host-order read is
    // enough for this test.
    if (r.raw16(0) == 0xFFFF && r.b(2) == 0) return;  // an unused slot
    // Each mask is 24 bytes, or 192 terminal bits: the first lists all terminals, the second the
    // joined ones.
    const int nAll = Bits(r.p + 3, 24);
    const int nJoined = Bits(r.p + 27, 24);
    int nMax = 0;
    // Scans the all-terminals mask from the top bit down; bit i lives in byte 3+i/8 at position
    // i%8. For example, if the highest set bit is i=10 (byte 4, bit 2), nMax is 11; an empty mask
    // leaves 0.
    for (int i = 191; i >= 0; --i) {
        if (r.b(3 + i / 8) & (1 << (i % 8))) {
            nMax = i + 1;
            break;
        }
    }
    CPrint::FormatPrintf("TConfMtInfo:\n");
    CPrint::FormatPrintf(kIndent,
                         "McuIdx:%d\n ConfIdx:%d\n AllMtNum:%d\n AllJoinedMtNum:%d\n AllUnjoinedMtNum: %d\n "
                         "MaxMtIdInConf:%d\n",
                         r.be16(0), r.b(2), nAll, nJoined, static_cast<u8>(nAll - nJoined), nMax);
}

void CPelmoPrint::Print(const TTvWallPollParam* p) {
    if (p == nullptr) return;
    const R r{Bytes(p)};
    CPrint::FormatPrintf("TTvWallPollParam:\n");
    // The polled terminal's TMt starts at offset 2331, so its id byte is at 2334.
    CPrint::FormatPrintf(kIndent, "TMtPollMcuId:%d\n TMtPollEqpId:%d\n", r.McuId(2331), r.b(2334));
    // ChnIID is formed from two single bytes; for example, 2 at offset 2334 and 5 at offset 2337
    // give 2*256 + 5 = 517.
    CPrint::FormatPrintf(kIndent,
                         "TWChnnl:%d\n KeepTime:%d\n ConfIdx:%d\n SchemeIdx:%d\n PollState:%d\n PollNum:%d\n "
                         "MediaMode:%d\n IsStartAsPause:%d\n ChnIID:%d\n",
                         r.b(2337), r.be32(2338), r.b(2336), r.b(2342), r.b(2314), r.be32(2315), r.b(2313), r.b(2343),
                         r.b(2334) * 256 + r.b(2337));
}

void CPelmoPrint::Print(const TVmpPollParam* p) {
    if (p == nullptr) return;
    const R r{Bytes(p)};
    CPrint::FormatPrintf("TVmpPollParam:\n");
    CPrint::FormatPrintf(kIndent, "TMtPollMcuId:%d\n TMtPollEqpID:%d\n", r.McuId(2319), r.b(2322));
    // The format is built at run time to include the full-colon text, expanded into a 256-byte
    // line, then printed through "%s" so the finished text is not read as a format a second time.
    const std::string strFormat =
        std::string("SChannelPollState") + pelmo_gbk::kGbkFullColon + "%d\n SChannelPollNum:%d\n SChannelMediaMode:%d\n";
    char achLine[256];
    snprintf(achLine, sizeof achLine, strFormat.c_str(), r.b(2314), r.be32(2315), r.b(2313));
    CPrint::FormatPrintf(kIndent, "%s", achLine);
    // Only a byte equal to 1 prints as 1; any other value prints as 0.
    CPrint::FormatPrintf(kIndent, "VmpPolledMtNum:%d\n VmpChnnlIdx:%d\n IsVmpPollOver:%d\n IsBatchFirst:%d\n",
                         r.b(2331), r.b(2332), r.b(2334) == 1 ? 1 : 0, r.b(2333) == 1 ? 1 : 0);
}

// --- time records ---------------------------------------------------------------------

void CPelmoPrint::Print(const TZavTime* p) {
    if (p == nullptr) return;
    const R r{Bytes(p)};
    // A time takes 7 bytes: a big-endian year, then month, day, hour, minute and second.
    // TDurationDate and TConfAutoRecAttrb place their times at steps of 7 for this reason.
    CPrint::FormatPrintf("%d-%d-%d %d:%d:%d\n", r.be16(0), r.b(2), r.b(3), r.b(4), r.b(5), r.b(6));
}

void CPelmoPrint::Print(const TDurationDate* p) {
    if (p == nullptr) return;
    CPrint::FormatPrintf("TDurationDate:\n");
    CPrint::FormatPrintf(kIndent, "m_tDuraStartTime:\n");
    Print(reinterpret_cast<const TZavTime*>(Bytes(p)));
    CPrint::FormatPrintf(kIndent, "m_tDuraEndTime:\n");
    Print(reinterpret_cast<const TZavTime*>(Bytes(p) + 7));
}

void CPelmoPrint::Print(const CConfId* p) {
    if (p == nullptr) return;
    char achHex[33];
    // 16 bytes give 32 hex digits plus the terminator, which is 33. Each snprintf writes two
    // digits and a NUL, and the next pair overwrites that NUL.
    for (int i = 0; i < 16; ++i) snprintf(achHex + 2 * i, 3, "%.2x", Bytes(p)[i]);
    CPrint::FormatPrintf("%s\n", achHex);
}

// --- terminal records ------------------------------------------------------------------

void CPelmoPrint::Print(const TMt* p) {
    if (p == nullptr) return;
    PrintTMtLog(R{Bytes(p)}, 0);
}

void CPelmoPrint::Print(const TMtExt* p) {
    if (p == nullptr) return;
    const R r{Bytes(p)};
    // A terminal with no id, or no MCU, prints nothing at all, not even its header.
    if (r.MtUnset(0)) return;
    CPrint::FormatPrintf("TMtExt:\n");
    PrintTMtLog(r, 0);
    CPrint::FormatPrintf(kIndent,
                         "ManuId:%d\n CallMode:%d\n DialBitRate:%d\n CallLeftTimes:%d\n IpAddr:%s\n Alias:%s\n "
                         "ProtocolType:%d\n",
                         r.b(6), r.b(7), r.be16(8), r.raw32(10), CCallAddr::GetIpStr(r.be32(14)),
                         r.Text(18, 16).c_str(), r.b(34));
}

void CPelmoPrint::Print(const TMtAlias* p) {
    // Alias type 0 prints nothing here, whereas PrintMtAliasNoConstruct prints "null alias" for
    // it.
    if (p == nullptr || Bytes(p)[0] == 0) return;
    CPrint::FormatPrintf("TMtAlias:\n");
    AliasText(Bytes(p), false);
}

void CPelmoPrint::PrintMtAliasNoConstruct(const TMtAlias* p) {
    if (p == nullptr) return;
    AliasText(Bytes(p), true);
}

void CPelmoPrint::Print(const TAddMtInfo* p) {
    if (p == nullptr) return;
    const R r{Bytes(p)};
    CPrint::FormatPrintf("TAddMtInfo:\n");
    AliasText(r.p, false);
    // The dial bitrate is read in host order, after the 135-byte alias.
    CPrint::FormatPrintf("m_byCallMode:%d \nm_wDialBitRate:%d \n", r.b(135), r.raw16(136));
}

void CPelmoPrint::Print(const TPollInfo* p) {
    if (p == nullptr) return;
    const R r{Bytes(p)};
    StaticLog("\nPollInfo:\n");
    StaticLog("m_byMediaMode: %d\n", r.b(0));
    StaticLog("m_byPollState: %d\n", r.b(1));
    // The poll number is read in host order.
    StaticLog("m_dwPollNum: %d\n", r.raw32(2));
    StaticLog("CurPollMt: %d,%d\n", r.McuId(6), r.b(9));
}

void CPelmoPrint::Print(const TMtStatus* p) {
    if (p == nullptr) return;
    const R r{Bytes(p)};
    if (r.MtUnset(0)) return;
    CPrint::FormatPrintf("TMtStatus:\n");
    StaticLog("Mcu%dMt%d status:\n", r.McuId(0), r.b(3));
    // Each entry pairs a label with its byte offset. Lines print in table order, which is not
    // offset order.
    static const struct {
        const char* pszFormat;
        u8 byOffset;
    } kBytes[] = {
        {"\tm_byMtBoardType = %d\n", 33},  {"\tm_byDecoderMute = %d\n", 14},  {"\tm_byCaptureMute = %d\n", 15},
        {"\tm_byHasMatrix = %d\n", 16},    {"\tm_byExVideoSourceNum = %d\n", 36}, {"\tm_byIsEnableFECC = %d\n", 17},
        {"\tm_bySendAudio = %d\n", 18},    {"\tm_bySendVideo = %d\n", 19},    {"\tm_bySendVideo2 = %d\n", 23},
        {"   m_byRecvAudio = %d\n", 21},   {"   m_byRecvVideo = %d\n", 20},   {"   m_byRecvVideo2 = %d\n", 22},
        {"\tm_byInMixing = %d\n", 24},     {"\tm_byInTvWall = %d\n", 34},     {"\tm_byInHdu = %d\n", 35},
        {"\tm_byIsInMixGrp = %d\n", 39},   {"\tm_byVideoLose = %d\n", 26},    {"\tm_bySelByMcsDrag = %d\n", 27},
        {"\tm_byDecoderVolume = %d\n", 28}, {"\tm_byCurVideo = %d\n", 30},    {"\tm_byCurAudio = %d\n", 31},
    };
    for (const auto& line : kBytes) StaticLog(line.pszFormat, r.b(line.byOffset));
    StaticLog("\tm_wSendBitRate = %d\n", r.be16(6));
    StaticLog("\tm_wRecvBitRate = %d\n", r.be16(8));
    StaticLog("\tm_wH239SendBitRate = %d\n", r.be16(10));
    StaticLog("\tm_wH239RecvBitRate = %d\n", r.be16(12));
    StaticLog("\tm_byH239VideoFormat = %d\n", r.b(32));
    StaticLog("\tm_byVideoMediaLoop = %d\n", r.b(37));
    StaticLog("\tm_byAudioMediaLoop = %d\n", r.b(38));
    StaticLog("\tm_byMtDisconnectReason = %d\n", r.b(25));
    const u8 byRec = r.b(52);
    // Bits 3 and 4 mark recording, and bits 5 and 6 hold the channel. For example, 0x68 has bit 3
    // set, so the record is recording on channel (0x68>>5)&3 = 3; when neither bit is set the
    // channel shows as 255.
    const bool bRecording = (byRec & 0x18) != 0;
    StaticLog("\t\tIsNoRecoding = %d\n", bRecording ? 0 : 1);
    StaticLog("\t\tRecChnnelIdx = %d\n", bRecording ? (byRec >> 5) & 0x3 : 255);
    PrintSrc(r, 40, "SrcVideo");
    PrintSrc(r, 46, "SrcAudio");
    PrintSelect(r, 53, "Video");
    PrintSelect(r, 59, "Audio");
}

// --- conference records ----------------------------------------------------------------

void CPelmoPrint::Print(const TRecStartPara* p) {
    if (p == nullptr) return;
    const R r{Bytes(p)};
    CPrint::FormatPrintf("TRecStartPara:\n");
    CPrint::FormatPrintf(kIndent, "m_byRecMode:%d\n", r.b(0));
    CPrint::FormatPrintf(kIndent, "m_byPublishMode:%d\n", r.b(1));
    CPrint::FormatPrintf(kIndent, "m_byPublishLevel:%d\n", r.b(2));
    CPrint::FormatPrintf(kIndent, "m_byIsRecMainVideo:%d\n", r.b(4) != 0);
    CPrint::FormatPrintf(kIndent, "m_byIsRecMainAudio:%d\n", r.b(5) != 0);
    CPrint::FormatPrintf(kIndent, "m_byIsRecLowStream:%d\n", r.b(3) != 0);
    CPrint::FormatPrintf(kIndent, "m_byIsRecDStream:%d\n", r.b(6) != 0);
    CPrint::FormatPrintf(kIndent, "m_wRecBitrate:%d\n", r.be16(7));
    CPrint::FormatPrintf(kIndent, "m_wSecRecBitrate:%d\n", r.be16(9));
}

void CPelmoPrint::Print(const TConfAutoRecAttrb* p) {
    if (p == nullptr) return;
    const R r{Bytes(p)};
    CPrint::FormatPrintf("Conf Auto Rec Attrib:\n");
    CPrint::FormatPrintf(kIndent, "m_byAutoRec: %d\n", r.b(0) == 1 ? 1 : 0);
    // The equipment, times and parameters print only when auto-record is exactly 1.
    if (r.b(0) != 1) return;
    CPrint::FormatPrintf(kIndent, "m_byRecEqpId: %d\n", r.b(1));
    CPrint::FormatPrintf(kIndent, "m_tTimeStart:");
    // The start time is at offset 2, the end time at 9 (7 bytes later), and the record parameters
    // at 16.
    Print(reinterpret_cast<const TZavTime*>(r.p + 2));
    CPrint::FormatPrintf(kIndent, "m_tTimeEnd:");
    Print(reinterpret_cast<const TZavTime*>(r.p + 9));
    CPrint::FormatPrintf(kIndent, "m_tRecParam: \n");
    Print(reinterpret_cast<const TRecStartPara*>(r.p + 16));
}

void CPelmoPrint::Print(const TConfAttrbEx* p) {
    if (p == nullptr) return;
    const R r{Bytes(p)};
    CPrint::FormatPrintf(kIndent, "m_bySatDCastChnl:%d\n", r.b(0));
    // The auto-record attributes are nested one byte in, so their own offsets count from there.
    Print(reinterpret_cast<const TConfAutoRecAttrb*>(r.p + 1));
    CPrint::FormatPrintf(kIndent, "m_byVmpAutoAdapte:%d\n", r.b(29) == 1 ? 1 : 0);
    CPrint::FormatPrintf(kIndent, "m_byOverrunPolicy:%s\n", r.b(62) == 1 ? "Auto Stop" : "Switch to Mix");
    // The GK charge password is a secret: masked, never shown.
    CPrint::FormatPrintf(kIndent, "GK Charge User Name:%s, Pwd:%s\n", r.Text(30, 16).c_str(),
                         Secret(r.b(46) != 0));
    CPrint::FormatPrintf(kIndent, "m_byConfLevel:%d\n", r.b(65));
    CPrint::FormatPrintf(kIndent, "m_byRealSatConf: %d\n", r.b(66) != 0 ? 1 : 0);
    CPrint::FormatPrintf(kIndent, "m_dwSndSpyBandWidth:%d\n", r.be32(68));
    CPrint::FormatPrintf(kIndent, "m_byIsSupportMultiSpy:%d\n", r.b(72) == 1 ? 1 : 0);
    // Two flags share byte 74, at bit 3 and bit 4.
    CPrint::FormatPrintf(kIndent, "Has ConfEx info:%d\n", (r.b(74) >> 3) & 1);
    CPrint::FormatPrintf(kIndent, "IsSupportAutoVac:%d\n", (r.b(74) >> 4) & 1);
}

void CPelmoPrint::Print(const TCapSupport* p) {
    if (p == nullptr) return;
    const R r{Bytes(p)};
    static constexpr const char kDash[] = "------------------------------------------------------------\n";
    CPrint::FormatPrintf("%s", kDash);
    CPrint::FormatPrintf("%11s |              Video                     | \n", "");
    CPrint::FormatPrintf("%11s |----------------------------------------| %5s\n", "Type", "Audio");
    CPrint::FormatPrintf("%11s | %4s %6s %6s %7s %5s %5s|\n", " ", "type", "Res", "Fps", "MaxBate", "H.329", "HP");
    CPrint::FormatPrintf("%s", kDash);
    // Each row passes the offsets of its bitrate word, type, resolution, frame rate and audio
    // type; the second row's offsets are 6 above the main row's.
    CapRow("Main Cap", r, 11, 13, 14, 15, 16);
    CapRow("Second Cap", r, 17, 19, 20, 21, 22);
    // The double-stream row has no bitrate or audio column. Its HP bit is the top bit of the word
    // at offset 5, and its H.329 column comes from byte 10.
    CPrint::FormatPrintf("%11s | %4d %6d %6d %7s %5d %5d| %5s\n", "Double Cap", r.b(7), r.b(8), Fps(r.b(9), r.b(7)),
                         "NULL", r.b(10) != 0 ? 1 : 0, r.be16(5) >> 15, "NULL");
    CPrint::FormatPrintf("%s", kDash);
    CPrint::FormatPrintf(kIndent, "Other feather support : ");
    // The columns do not follow byte order: MMcu reads byte 0, T120 byte 2, H224 byte 1, and
    // Encrypt prints byte 3 as a number.
    CPrint::FormatPrintf(" MMcu : %d  T120 : %d  H224 : %d  Encrypt : %d\n", r.b(0) != 0 ? 1 : 0, r.b(2) != 0 ? 1 : 0,
                         r.b(1) != 0 ? 1 : 0, r.b(3));
}

void CPelmoPrint::Print(const TCapSupportEx* p) {
    if (p == nullptr) return;
    const R r{Bytes(p)};
    // One buffer serves all three FecName calls; each result is printed before the next call can
    // overwrite it.
    char achFec[32];
    CPrint::FormatPrintf(kIndent, "FECType:\n");
    CPrint::FormatPrintf("\tVideo\t\t:");
    CPrint::FormatPrintf("%s\n", FecName(r.b(0), achFec, sizeof achFec));
    CPrint::FormatPrintf("\tAudio\t\t:");
    CPrint::FormatPrintf("%s\n", FecName(r.b(1), achFec, sizeof achFec));
    CPrint::FormatPrintf("\tDVideo\t\t:");
    CPrint::FormatPrintf("%s\n", FecName(r.b(2), achFec, sizeof achFec));
    CPrint::FormatPrintf(kIndent, "TSecDSCap:\n");
    CPrint::FormatPrintf("\tMediaType\t:%d\n", r.b(5));
    CPrint::FormatPrintf("\tBitRate\t\t:%d\n", r.be16(3) & 0x7FFF);
    CPrint::FormatPrintf("\tResolution\t:%d\n", r.b(6));
    CPrint::FormatPrintf("\tFrameRate\t:%d\n", Fps(r.b(7), r.b(5)));
    CPrint::FormatPrintf("\n");
}

void CPelmoPrint::Print(const TConfInfo* p) {
    if (p == nullptr) return;
    const R r{Bytes(p)};
    CPrint::FormatPrintf("TConfInfo:\n");
    CPrint::FormatPrintf(kIndent, "m_cConfId: ");
    Print(reinterpret_cast<const CConfId*>(r.p));
    CPrint::FormatPrintf(kIndent, "m_byUsrGrpId: %d\n", r.b(32));
    CPrint::FormatPrintf(kIndent, "m_tStartTime: ");
    Print(reinterpret_cast<const TZavTime*>(r.p + 16));
    const u8 byScale = r.b(31);
    CPrint::FormatPrintf(kIndent,
                         "Duration: %d\n BitRate: %d\n  SecBitRate: %d\n  DcsBitRate:%d\n  VideoFormat: %d\n  "
                         "TalkHoldTime: %d\n  DStreamScale: %d\n IsSupportHP: %d\n",
                         r.be16(23), r.be16(25), r.be16(27), r.be16(29), r.b(50), r.b(33),
                         (byScale < 10 || byScale > 90) ? 30 : byScale, r.be16(47) >> 15);
    CPrint::FormatPrintf(kIndent, "m_tCapSupport:\n");
    Print(reinterpret_cast<const TCapSupport*>(r.p + 36));
    CPrint::FormatPrintf(kIndent, "m_tCapSupportEx: \n");
    // The nested records sit at fixed offsets: the cap support at 36, the extended attributes at
    // 1039, and the extended cap support at 1115.
    Print(reinterpret_cast<const TCapSupportEx*>(r.p + 1115));
    // The conference password is a secret: masked, never shown.
    CPrint::FormatPrintf(kIndent, "m_achConfName: %s\n m_achConfE164: %s\n m_achConfPwd: %s\n",
                         r.Text(92, 65).c_str(), r.Text(157, 17).c_str(), Secret(r.b(59) != 0));
    CPrint::FormatPrintf(kIndent, "m_tChairAlias:");
    AliasText(r.p + 174, false);
    CPrint::FormatPrintf(kIndent, "m_tSpeakerAlias:");
    AliasText(r.p + 309, false);
    CPrint::FormatPrintf(kIndent, "m_tConfAttrbEx: \n");
    Print(reinterpret_cast<const TConfAttrbEx*>(r.p + 1039));
    // Only mixing modes 2 and 5 print as 1.
    CPrint::FormatPrintf(kIndent, "IsInSpecMixing:%d\n", (r.b(632) == 2 || r.b(632) == 5) ? 1 : 0);
    CPrint::FormatPrintf(kIndent, "LockMode:%d\n", r.b(511));
}

// --- the body printer's operations ----------------------------------------------------

const TPrintDiagOps& PelmoPrintOps() {
    // Built once, on the first call; C++11 makes this local-static initialisation thread-safe.
    // Value-initialisation leaves every slot that is not assigned here empty, and TMcu and TMt
    // share one printer.
    static const TPrintDiagOps s_tOps = [] {
        TPrintDiagOps t{};
        t.GetAssignMsgFlag = &CMsgMap::GetAssignMsgFlag;
        t.GetMsgFlag = &CMsgMap::GetMsgFlag;
        t.GetAssignStructFlag = &CStructMap::GetAssignStructFlag;
        t.GetStructFlag = &CStructMap::GetStructFlag;
        t.AddMsg = &CMsgMap::AddMsg;
        t.AddStruct = &CStructMap::AddStruct;
        t.PrintRecord[emPrintTConfInfo] = &PrintAs<TConfInfo>;
        t.PrintRecord[emPrintTMcu] = &PrintAs<TMt>;
        t.PrintRecord[emPrintTMt] = &PrintAs<TMt>;
        t.PrintRecord[emPrintTAddMtInfo] = &PrintAs<TAddMtInfo>;
        t.PrintRecord[emPrintTMtExt] = &PrintAs<TMtExt>;
        t.PrintRecord[emPrintTPollInfo] = &PrintAs<TPollInfo>;
        t.PrintRecord[emPrintTMtPollParam] = &PrintAs<TMtPollParam>;
        t.PrintRecord[emPrintTTvWallPollParam] = &PrintAs<TTvWallPollParam>;
        t.PrintRecord[emPrintTMtStatus] = &PrintAs<TMtStatus>;
        t.PrintRecord[emPrintTMtAlias] = &PrintAs<TMtAlias>;
        t.PrintRecord[emPrintTDurationDate] = &PrintAs<TDurationDate>;
        t.PrintRecord[emPrintTVmpPollParam] = &PrintAs<TVmpPollParam>;
        t.PrintRecord[emPrintTSwitchInfo] = &PrintAs<TSwitchInfo>;
        t.PrintRecord[emPrintTMediaEncrypt] = &PrintAs<TMediaEncrypt>;
        t.PrintRecord[emPrintTDoublePayload] = &PrintAs<TDoublePayload>;
        t.PrintRecord[emPrintTTransportAddr] = &PrintAs<TTransportAddr>;
        t.PrintRecord[emPrintTAudAACCap] = &PrintAs<TAudAACCap>;
        t.PrintRecord[emPrintTConfAllMcuInfo] = &PrintAs<TConfAllMcuInfo>;
        t.PrintRecord[emPrintTConfMtInfo] = &PrintAs<TConfMtInfo>;
        t.PrintRecord[emPrintTVideoStreamCap] = &PrintAs<TVideoStreamCap>;
        t.PrintRecord[emPrintTAudioTypeDesc] = &PrintAs<TAudioTypeDesc>;
        t.PrintRecord[emPrintTVmpChnnlMember] = &PrintAs<TVmpChnnlMember>;
        return t;
    }();
    return s_tOps;
}
