// Terminal record: construction, aliases, flags, VMP membership and the print.
#include "control/model/mt_record.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>

#include "control/model/call_addr.h"
#include "control/model/gbk_texts.h"
#include "control/model/get_name.h"
#include "control/model/model_print.h"
#include "control/model/nms_print.h"

namespace {

constexpr const char kNoneAlias[] = "(none)";
// Width of a TMtAlias text field. Every alias text read or written in this file is bounded by it.
constexpr size_t kAliasWidth = sizeof(TMtAlias::m_achAlias);

// An alias text read within its width, "(none)" standing for no alias.
std::string AliasText(const char* pchText, size_t nWidth) {
    std::string s(pchText, strnlen(pchText, nWidth));
    return s == kNoneAlias ? std::string() : s;
}

// Copies text into a fixed field, zero-filled behind it; a text that fills the field
// stays unterminated (the fields are read within their width).
void CopyField(char* pchField, size_t nWidth, const std::string& s) {
    // Text longer than nWidth is cut to nWidth.
    memset(pchField, 0, nWidth);
    memcpy(pchField, s.data(), std::min(s.size(), nWidth));
}

// Value of the decimal digits at the start of [p, p + n).
int Digits(const char* p, size_t n) {
    int nValue = 0;
    // Reading stops at the first non-digit, so "07x" gives 7 and "x1" gives 0. Callers here pass
    // at most two characters, so the value stays below 100.
    for (size_t i = 0; i < n && p[i] >= '0' && p[i] <= '9'; ++i) nValue = nValue * 10 + (p[i] - '0');
    return nValue;
}

// Maps an equipment id to a bit of m_dwRelatedVmp. Id 0 is treated as 81, then id - 65 is taken
// modulo 32 with the sign corrected. So 65 gives bit 0, 96 gives bit 31, 64 gives bit 31 and 0
// gives bit 16; ids 32 apart share a bit.
u8 VmpBit(u8 byEqpId) {
    const int nId = byEqpId == 0 ? 81 : byEqpId;
    return static_cast<u8>(((nId - 65) % 32 + 32) % 32);
}

// Width for a "%.*s" print of a field that may carry no terminator.
int Width(const char* pch, size_t n) { return static_cast<int>(strnlen(pch, n)); }

}  // namespace

// The whole object is zero-filled first. Then the embedded identities are marked null and
// m_tStatus is re-constructed, so its constructor's values replace the zeros; moving the memset
// later would wipe them.
CMt::CMt() {
    ZeroRecord(*this);
    m_tMt.SetNullAll();
    m_tExt.m_tMt.SetNullAll();
    m_tVersion.m_tMt.SetNullAll();
    m_tStatus = TMtStatus();
    m_tStatus.m_tMt.SetNullAll();
    m_tRecEqp.SetNullAll();
    m_tMediaSrc.SetNullAll();
}

CMt::CMt(const TMt& tMt) : CMt() { SetMt(tMt); }

// When the status says not recording, the recording equipment and progress are zero-filled.
// SetRecEqp and SetRecProg test the same status and refuse until it changes.
CMt::CMt(const TMtStatus& tStatus) : CMt() {
    SetMt(tStatus.m_tMt);
    m_tStatus = tStatus;
    if (!tStatus.IsRecording()) {
        ZeroRecord(m_tRecEqp);
        ZeroRecord(m_tRecProg);
    }
}

CMt::CMt(const TMtExtU& tExt) : CMt() {
    SetMt(tExt.m_tMt);
    m_tExt = tExt;
    // An alias that is empty or "(none)" is zero-filled, so later reads of m_tExt see no text.
    // SyncAliasFromExt then derives the alias fields from the ext record.
    if (AliasText(m_tExt.m_achAlias, sizeof m_tExt.m_achAlias).empty()) {
        memset(m_tExt.m_achAlias, 0, sizeof m_tExt.m_achAlias);
    }
    SyncAliasFromExt();
}

// The identity is held in four places: the record's own copy and those inside m_tExt, m_tVersion
// and m_tStatus. SetMt and SetNull write all four so they agree.
void CMt::SetMt(const TMt& tMt) {
    m_tMt = tMt;
    m_tExt.m_tMt = tMt;
    m_tVersion.m_tMt = tMt;
    m_tStatus.m_tMt = tMt;
}

// Only the identity inside m_tExt, m_tVersion and m_tStatus is nulled, and their other fields keep
// their values. The alias, address, location, status words, recording, VMP, source alias, media
// source, lock and mix fields are cleared.
void CMt::SetNull() {
    m_tMt.SetNull();
    m_tExt.m_tMt.SetNull();
    m_tVersion.m_tMt.SetNull();
    m_tStatus.m_tMt.SetNull();
    m_byAliasMask = 0;
    memset(m_achName, 0, sizeof m_achName);
    memset(m_achE164, 0, sizeof m_achE164);
    m_dwIpAddr = 0;
    m_wPort = 0;
    m_byLayer = m_bySlot = m_byChannel = 0;
    m_dwUseStatus = 0;
    m_dwOnlineStatus = 0;
    m_tRecEqp.SetNullAll();
    ZeroRecord(m_tRecProg);
    m_dwBitrateTick = 0;
    m_dwRelatedVmp = 0;
    ZeroRecord(m_tVideoSrcAlias);
    m_dwStatusReceived = 0;
    m_tMediaSrc.SetNullAll();
    m_byLocked = 0;
    ZeroRecord(m_tMixParam);
}

void CMt::StoreH323Id(const char* pszText) {
    // The H.323 ID bit is set even for empty text. For example "room1:1720" stores "room1" and
    // "a:b:c" stores "a:b". m_achName is shared with the H.320 alias, so whichever is stored later
    // replaces the other's text.
    m_byAliasMask |= ALIAS_H323ID;
    std::string s(pszText);
    // "name:port" keeps the name: everything before the last ':'.
    const size_t nColon = s.rfind(':');
    if (nColon != std::string::npos) s.resize(nColon);
    CopyField(m_achName, sizeof m_achName, s);
}

void CMt::ParseH320Id(const char* pszText) {
    using namespace pelmo_gbk;
    // Layer, slot and channel are reset first, so a parse that stops early keeps the parts read
    // before the stop and leaves the rest at 0. The text read is kGbkLayer, one or two digits,
    // '-', kGbkSlot, one or two digits, '-', kGbkChannel, then up to two digits.
    m_byLayer = m_bySlot = m_byChannel = 0;
    const size_t nLen = strnlen(pszText, kAliasWidth);
    const char* p = pszText;
    const char* pEnd = pszText + nLen;
    auto starts = [&](const char* pszWord) {
        const size_t n = strlen(pszWord);
        return static_cast<size_t>(pEnd - p) >= n && memcmp(p, pszWord, n) == 0;
    };
    // One or two digits followed by '-': the field's length, or 0 when the parse stops.
    auto field = [&]() -> size_t {
        const size_t nLeft = static_cast<size_t>(pEnd - p);
        // Any characters other than '-' count here. "12-" gives 2, "3-" gives 1, "123-" and "-"
        // give 0, and "x-" gives 1, from which Digits reads 0.
        if (nLeft >= 2 && p[0] != '-' && p[1] == '-') return 1;
        if (nLeft >= 3 && p[0] != '-' && p[1] != '-' && p[2] == '-') return 2;
        return 0;
    };
    if (!starts(kGbkLayer)) return;
    p += strlen(kGbkLayer);
    size_t n = field();
    if (n == 0) return;
    m_byLayer = static_cast<u8>(Digits(p, n));
    p += n;
    if (!starts("-")) return;
    p += 1;
    if (!starts(kGbkSlot)) return;
    p += strlen(kGbkSlot);
    n = field();
    if (n == 0) return;
    m_bySlot = static_cast<u8>(Digits(p, n));
    // A nonzero field() already proved that a '-' follows the slot digits, so n + 1 steps over it
    // without a check.
    p += n + 1;
    if (!starts(kGbkChannel)) return;
    p += strlen(kGbkChannel);
    // The channel takes the next one or two characters, fewer when the text ends, so "7" gives 7
    // and "45" gives 45.
    m_byChannel = static_cast<u8>(Digits(p, std::min<size_t>(2, static_cast<size_t>(pEnd - p))));
}

void CMt::FormatH320Id(char* pchOut, size_t nLen) const {
    // The trailing %c with 0 puts an extra NUL after the channel number. snprintf cuts the result
    // to nLen - 1 characters and terminates it.
    snprintf(pchOut, nLen, "\262\343%d-\262\333%d-\315\250\265\300%d%c", m_byLayer, m_bySlot, m_byChannel, 0);
}

void CMt::SetMtAlias(const TMtAlias& tAlias) {
    // The text is always read through AliasText, so "(none)" is stored as empty.
    const std::string sText = AliasText(tAlias.m_achAlias, kAliasWidth);
    u8 byType = tAlias.m_AliasType;
    // Terminals of cascaded MCUs never get an E.164 alias.
    if (m_tMt.GetMainType() != TYPE_MCUPERI && m_tMt.GetMcuIdx() != LOCAL_MCUIDX &&
        (byType == mtAliasTypeE164 || byType == mtAliasTypeH323ID)) {
        // An E.164 alias of such a terminal is therefore stored through StoreH323Id into
        // m_achName.
        byType = mtAliasTypeH323ID;
    }
    switch (byType) {
        case mtAliasTypeTransportAddress:
            m_byAliasMask |= ALIAS_IP;
            // Raw bytes are copied, keeping the alias's byte order. PrintInfo reads them back
            // through TBe32 and TBe16.
            memcpy(&m_dwIpAddr, &tAlias.m_dwIpAddr, sizeof m_dwIpAddr);
            memcpy(&m_wPort, &tAlias.m_wPort, sizeof m_wPort);
            break;
        case mtAliasTypeE164:
            m_byAliasMask |= ALIAS_E164;
            CopyField(m_achE164, sizeof m_achE164, sText);
            break;
        case mtAliasTypeH320ID:
            m_byAliasMask |= ALIAS_H320ID;
            ParseH320Id(sText.c_str());
            break;
        case mtAliasTypeH320Alias:
            m_byAliasMask |= ALIAS_H320ALIAS;
            CopyField(m_achName, sizeof m_achName, sText);
            break;
        // Every other type, H.323 ID included, goes to StoreH323Id.
        default: StoreH323Id(sText.c_str()); break;
    }
}

TMtAlias CMt::GetMtAlias(const mtAliasType& emType) const {
    TMtAlias tOut;
    // When the bit of the requested kind is not set, the result stays all zero, type included.
    ZeroRecord(tOut);
    // The name buffer is wider than an alias text: a terminator always stays.
    const std::string sName(m_achName, strnlen(m_achName, kAliasWidth - 1));
    switch (emType) {
        case mtAliasTypeTransportAddress:
            if (m_byAliasMask & ALIAS_IP) {
                tOut.m_AliasType = mtAliasTypeTransportAddress;
                memcpy(&tOut.m_dwIpAddr, &m_dwIpAddr, sizeof m_dwIpAddr);
                memcpy(&tOut.m_wPort, &m_wPort, sizeof m_wPort);
            }
            break;
        case mtAliasTypeE164:
            if (m_byAliasMask & ALIAS_E164) {
                tOut.m_AliasType = mtAliasTypeE164;
                memcpy(tOut.m_achAlias, m_achE164, sizeof m_achE164);
            }
            break;
        case mtAliasTypeH320ID:
            if (m_byAliasMask & ALIAS_H320ID) {
                tOut.m_AliasType = mtAliasTypeH320ID;
                FormatH320Id(tOut.m_achAlias, kAliasWidth);
            }
            break;
        case mtAliasTypeH320Alias:
            if (m_byAliasMask & ALIAS_H320ALIAS) {
                tOut.m_AliasType = mtAliasTypeH320Alias;
                memcpy(tOut.m_achAlias, sName.data(), sName.size());
            }
            break;
        case puAliasTypeIPPlusAlias:
            if (m_byAliasMask & ALIAS_H323ID) {
                // Gives the H.323 ID name together with the stored IP and port, tagged as an H.323
                // ID rather than the requested type.
                tOut.m_AliasType = mtAliasTypeH323ID;
                memcpy(tOut.m_achAlias, sName.data(), sName.size());
                memcpy(&tOut.m_dwIpAddr, &m_dwIpAddr, sizeof m_dwIpAddr);
                memcpy(&tOut.m_wPort, &m_wPort, sizeof m_wPort);
            }
            break;
        default:
            if (m_byAliasMask & ALIAS_H323ID) {
                tOut.m_AliasType = mtAliasTypeH323ID;
                memcpy(tOut.m_achAlias, sName.data(), sName.size());
            }
            break;
    }
    return tOut;
}

TMtAlias CMt::GetMtAlias() const {
    static constexpr struct {
        u8 byBit;
        mtAliasType emType;
    } kOrder[] = {{ALIAS_H323ID, mtAliasTypeH323ID}, {ALIAS_E164, mtAliasTypeE164},
                  {ALIAS_H320ALIAS, mtAliasTypeH320Alias}, {ALIAS_H320ID, mtAliasTypeH320ID},
                  {ALIAS_IP, mtAliasTypeTransportAddress}};
    // Returns the first held alias in the order H.323 ID, E.164, H.320 alias, H.320 ID, IP, so a
    // mask with the E.164 and IP bits yields the E.164 alias. With no bit set, a zeroed alias is
    // returned.
    for (const auto& o : kOrder) {
        if (m_byAliasMask & o.byBit) return GetMtAlias(o.emType);
    }
    TMtAlias tNone;
    ZeroRecord(tNone);
    return tNone;
}

void CMt::SyncAliasFromExt() {
    auto storeIp = [this] {
        // Starts from the stored IP alias so its port survives, and without one the port is 0.
        // Only the address comes from the ext record.
        TMtAlias tIp = GetMtAlias(mtAliasTypeTransportAddress);
        tIp.m_dwIpAddr = m_tExt.m_dwIPAddr;
        tIp.m_AliasType = mtAliasTypeTransportAddress;
        SetMtAlias(tIp);
    };
    // A nonzero ext IP is stored before the alias text is examined, whatever the text turns out to
    // be.
    if (m_tExt.m_dwIPAddr.Get() != 0) storeIp();
    const std::string sText = AliasText(m_tExt.m_achAlias, sizeof m_tExt.m_achAlias);
    // Text is applied only for terminals that are neither peripherals nor of the local MCU. Such
    // terminals meet SetMtAlias's cascade rule, so a result of 2 ends up stored as an H.323 ID.
    if (sText.empty() || m_tMt.GetMainType() == TYPE_MCUPERI || m_tMt.GetMcuIdx() == LOCAL_MCUIDX) return;
    TMtAlias tAlias;
    ZeroRecord(tAlias);
    CopyField(tAlias.m_achAlias, kAliasWidth, sText);
    // Result 1 stores the ext IP again instead of parsing the text. Result 3 picks the H.320 alias
    // for protocol type 2 and the H.323 ID otherwise. Results outside 1 to 4 store nothing.
    switch (CCallAddr::GetCallStrType(sText.c_str())) {
        case 1: storeIp(); return;
        case 2: tAlias.m_AliasType = mtAliasTypeE164; break;
        case 3:
            tAlias.m_AliasType = m_tExt.m_byProtocolType == 2 ? mtAliasTypeH320Alias : mtAliasTypeH323ID;
            break;
        case 4: tAlias.m_AliasType = mtAliasTypeH320ID; break;
        default: return;
    }
    SetMtAlias(tAlias);
}

int CMt::GetMtAliasFromExt(TMtAlias& tOut) const {
    // Uses the same type rules as SyncAliasFromExt, but without its terminal filter and without
    // storing anything. Returns 0 when the text is empty or unclassified.
    ZeroRecord(tOut);
    const std::string sText = AliasText(m_tExt.m_achAlias, sizeof m_tExt.m_achAlias);
    if (sText.empty()) return 0;
    switch (CCallAddr::GetCallStrType(sText.c_str())) {
        // Only the type is set here: no text and no address are copied.
        case 1: tOut.m_AliasType = mtAliasTypeTransportAddress; return 1;
        case 2: tOut.m_AliasType = mtAliasTypeE164; break;
        case 3:
            tOut.m_AliasType = m_tExt.m_byProtocolType == 2 ? mtAliasTypeH320Alias : mtAliasTypeH323ID;
            break;
        case 4: tOut.m_AliasType = mtAliasTypeH320ID; break;
        default: return 0;
    }
    CopyField(tOut.m_achAlias, kAliasWidth, sText);
    return 1;
}

void CMt::SetStatusVmp(int bOn) {
    // Bit 3 of m_dwUseStatus is the same flag that AddRelatedVmpEqp raises and SubRelatedVmpEqp
    // lowers. This call changes it without touching m_dwRelatedVmp.
    SetBit(m_dwUseStatus, 3, bOn);
    CNmsPrint::Printf("SetStatusVmp", "McuIdx %d,MtIdx %d\n", m_tMt.GetMcuIdx(), m_tMt.GetMtId());
}

int CMt::SetRecEqp(const TMt& tRecEqp) {
    // Returns 1 only while m_tStatus reports recording; otherwise it returns 0 and the field is
    // unchanged. The status must therefore be stored before the recording details.
    if (!m_tStatus.IsRecording()) return 0;
    m_tRecEqp = tRecEqp;
    return 1;
}

int CMt::SetRecProg(const TRecProg& tProg) {
    if (!m_tStatus.IsRecording()) return 0;
    m_tRecProg = tProg;
    return 1;
}

void CMt::AddRelatedVmpEqp(u8 byEqpId) {
    if (m_tMt.IsNull()) return;
    // Adding also raises flag bit 3, and a null terminal is ignored. The log shows id 0 as 81, the
    // value VmpBit uses for it.
    m_dwRelatedVmp |= u32{1} << VmpBit(byEqpId);
    CNmsPrint::Printf("vmpstatus", "AddMtVmpStatus: McuIdx:%d, MtIdx:%d, Eqpid:%d. \n", m_tMt.GetMcuIdx(),
                      m_tMt.GetMtId(), byEqpId == 0 ? 81 : byEqpId);
    SetBit(m_dwUseStatus, 3, 1);
}

void CMt::SubRelatedVmpEqp(u8 byEqpId) {
    if (m_tMt.IsNull()) return;
    m_dwRelatedVmp &= ~(u32{1} << VmpBit(byEqpId));
    CNmsPrint::Printf("vmpstatus", "SubMtVmpStatus: McuIdx:%d, MtIdx:%d, Eqpid:%d. \n", m_tMt.GetMcuIdx(),
                      m_tMt.GetMtId(), byEqpId == 0 ? 81 : byEqpId);
    // The flag drops only when no equipment bit remains. Ids that share a bit also share removal.
    if (m_dwRelatedVmp == 0) SetBit(m_dwUseStatus, 3, 0);
}

int CMt::GetVideoSrcAlias(u8 bySource, char* pchOut, size_t nLen) const {
    // At most 10 entries are searched, and the first whose source index matches wins.
    const int nNum = std::min<int>(m_tVideoSrcAlias.m_byNum, 10);
    for (int i = 0; i < nNum; ++i) {
        if (m_tVideoSrcAlias.m_abySrcIdx[i] != bySource) continue;
        if (pchOut != nullptr && nLen > 0) {
            const char* pchText = m_tVideoSrcAlias.m_aachAlias[i];
            // Up to 64 characters are copied, cut to nLen - 1 and always terminated. A null or
            // zero-length buffer still returns 1, which answers only whether the source exists.
            const size_t n = std::min(strnlen(pchText, 64), nLen - 1);
            memcpy(pchOut, pchText, n);
            pchOut[n] = '\0';
        }
        return 1;
    }
    return 0;
}

void CMt::PrintInfo() const {
    static constexpr char kFrame[] = "\n===========================================\n";
    // The record fields go to the console, while the status block goes to the log through
    // StaticLog.
    ModelConsolePrintf("%s", kFrame);
    ModelConsolePrintf("TMt: dwMtId=%x, MainType=%d, SubType=%d, McuId=%d, EqpId=%d, DirId=%d, ConfIdx=%d, Online=%x\n",
                       m_tMt.GetMtKey(), m_tMt.GetMainType(), m_tMt.GetSubType(), m_tMt.GetMcuIdx(), m_tMt.GetMtId(),
                       m_tMt.GetDirId(), m_tMt.GetConfIdx(), m_dwOnlineStatus);

    const TMtStatus& s = m_tStatus;
    StaticLog("Mcu%dMt%d status:\n", s.m_tMt.GetMcuIdx(), s.m_tMt.GetMtId());
    StaticLog("\tm_byMtBoardType = %d\n", s.m_byMtBoardType);
    StaticLog("\tm_byDecoderMute = %d\n", s.m_byDecoderMute);
    StaticLog("\tm_byCaptureMute = %d\n", s.m_byCaptureMute);
    StaticLog("\tm_byHasMatrix = %d\n", s.m_byHasMatrix);
    StaticLog("\tm_byExVideoSourceNum = %d\n", s.m_byExVideoSourceNum);
    StaticLog("\tm_byIsEnableFECC = %d\n", s.m_byIsEnableFECC);
    StaticLog("\tm_bySendAudio = %d\n", s.m_bySendAudio);
    StaticLog("\tm_bySendVideo = %d\n", s.m_bySendVideo);
    StaticLog("\tm_bySendVideo2 = %d\n", s.m_bySendVideo2);
    StaticLog("   m_byRecvAudio = %d\n", s.m_byRecvAudio);
    StaticLog("   m_byRecvVideo = %d\n", s.m_byRecvVideo);
    StaticLog("   m_byRecvVideo2 = %d\n", s.m_byRecvVideo2);
    StaticLog("\tm_byInMixing = %d\n", s.m_byInMixing);
    StaticLog("\tm_byInTvWall = %d\n", s.m_byInTvWall);
    StaticLog("\tm_byInHdu = %d\n", s.m_byInHdu);
    StaticLog("\tm_byIsInMixGrp = %d\n", s.m_byIsInMixGrp);
    StaticLog("\tm_byVideoLose = %d\n", s.m_byVideoLose);
    StaticLog("\tm_bySelByMcsDrag = %d\n", s.m_bySelByMcsDrag);
    StaticLog("\tm_byDecoderVolume = %d\n", s.m_byDecoderVolume);
    StaticLog("\tm_byCurVideo = %d\n", s.m_byCurVideo);
    StaticLog("\tm_byCurAudio = %d\n", s.m_byCurAudio);
    StaticLog("\tm_wSendBitRate = %d\n", s.m_wSendBitRate.Get());
    StaticLog("\tm_wRecvBitRate = %d\n", s.m_wRecvBitRate.Get());
    StaticLog("\tm_wH239SendBitRate = %d\n", s.m_wH239SendBitRate.Get());
    StaticLog("\tm_wH239RecvBitRate = %d\n", s.m_wH239RecvBitRate.Get());
    StaticLog("\tm_byH239VideoFormat = %d\n", s.m_byH239VideoFormat);
    StaticLog("\tm_byVideoMediaLoop = %d\n", s.m_byVideoMediaLoop);
    StaticLog("\tm_byAudioMediaLoop = %d\n", s.m_byAudioMediaLoop);
    StaticLog("\tm_byMtDisconnectReason = %d\n", s.m_byMtDisconnectReason);
    StaticLog("\t\tIsNoRecoding = %d\n", s.IsRecording() ? 0 : 1);
    // The channel is bits 5 and 6 of m_byRecState, so 0x40 gives 2. When not recording, 255 is
    // printed.
    StaticLog("\t\tRecChnnelIdx = %d\n", s.IsRecording() ? (s.m_byRecState >> 5) & 0x3 : 255);
    for (const auto& [pszLabel, ptSrc] : {std::pair{"SrcVideo", &s.m_tVideoMt}, std::pair{"SrcAudio", &s.m_tAudioMt}}) {
        // A terminal source prints its MCU and terminal. Otherwise a nonzero equipment id prints
        // as equipment, and anything else prints NULL.
        if (ptSrc->GetMainType() == TYPE_MT) {
            StaticLog("\t%s: mcu%dmt%d\n", pszLabel, ptSrc->GetMcuIdx(), ptSrc->GetMtId());
        } else if (ptSrc->GetEqpId() != 0) {
            StaticLog("\t%s: eqp%d\n", pszLabel, ptSrc->GetEqpId());
        } else {
            StaticLog("\t%s: NULL\n", pszLabel);
        }
    }
    for (const auto& [pszLabel, ptSel] :
         {std::pair{"Select Video MT", &s.m_tSelVideoMt}, std::pair{"Select Audio MT", &s.m_tSelAudioMt}}) {
        if (ptSel->IsNull()) {
            StaticLog("\t%s: NULL\n", pszLabel);
        } else {
            StaticLog("\t%s: mcu%dmt%d\n", pszLabel, ptSel->GetMcuIdx(), ptSel->GetMtId());
        }
    }

    const u32 dwExtIp = m_tExt.m_dwIPAddr.Get();
    u32 dwLeftTimes;
    // These bytes are read in host order, unlike the TBe fields beside them.
    memcpy(&dwLeftTimes, m_tExt.m_abyCallLeftTimes, sizeof dwLeftTimes);
    ModelConsolePrintf("TMtExt: ManuId=%d(%s), CallMode=%d, IP=%x(%s), Alias=%.*s, CallBitrate=%d(KBPS), "
                       "CallLeftTimes=%d\n",
                       m_tExt.m_byManuId, CGetName::GetMtManu(m_tExt.m_byManuId), m_tExt.m_byCallMode, dwExtIp,
                       CCallAddr::GetIpStr(dwExtIp), Width(m_tExt.m_achAlias, sizeof m_tExt.m_achAlias),
                       m_tExt.m_achAlias, m_tExt.m_wCallBitRate.Get(), dwLeftTimes);
    ModelConsolePrintf("TMtExt2: m_byHWVerId=%d, m_achSWVerId=%.*s\n", m_tVersion.m_byHWVerId,
                       Width(m_tVersion.m_achSWVerId, sizeof m_tVersion.m_achSWVerId), m_tVersion.m_achSWVerId);
    const int nName = Width(m_achName, sizeof m_achName);
    if (m_byAliasMask & ALIAS_H323ID) ModelConsolePrintf("H.323 ID: %.*s\n", nName, m_achName);
    if (m_byAliasMask & ALIAS_E164) ModelConsolePrintf("E.164 ID: %.*s\n", Width(m_achE164, sizeof m_achE164), m_achE164);
    if (m_byAliasMask & ALIAS_H320ALIAS) ModelConsolePrintf("H.320 Alias: %.*s\n", nName, m_achName);
    if (m_byAliasMask & ALIAS_H320ID) {
        ModelConsolePrintf("H.320 ID: Layer = %d, Slot = %d, Channel = %d\n", m_byLayer, m_bySlot, m_byChannel);
    }
    if (m_byAliasMask & ALIAS_IP) {
        TBe32 tIp;
        TBe16 tPort;
        // The stored bytes keep the alias's order, so they are reinterpreted through TBe32 and
        // TBe16 to print host values.
        memcpy(&tIp, &m_dwIpAddr, sizeof tIp);
        memcpy(&tPort, &m_wPort, sizeof tPort);
        ModelConsolePrintf("IP: %s:%d\n", CCallAddr::GetIpStr(tIp.Get()), tPort.Get());
    }
    ModelConsolePrintf("TRecProg: TotalTime=%d, CurProg=%d\n", m_tRecProg.m_dwTotalTime.Get(),
                       m_tRecProg.m_dwCurProg.Get());
    ModelConsolePrintf("dwUseStatus: %d\n", m_dwUseStatus);
    ModelConsolePrintf("dwOnlineStatus: %d\n", m_dwOnlineStatus);
    ModelConsolePrintf("m_tRecEqp: McuId = %d, EqpId = %d\n", m_tRecEqp.GetMcuIdx(), m_tRecEqp.GetEqpId());
    ModelConsolePrintf("%s", kFrame);
}
