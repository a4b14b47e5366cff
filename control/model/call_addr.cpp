// Call address checks.
#include "control/model/call_addr.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>

#include "control/model/gbk_texts.h"

namespace {

u8 FirstByte(u32 dwIp) { return static_cast<u8>(dwIp >> 24); }

// Dotted form: 7..15 characters of digits and exactly three dots, no leading "." or "0",
// no trailing "."; groups ending at a dot have at most three digits; every group <= 255.
// An empty group counts as 0.
bool IsDottedForm(const char* pszText) {
    if (pszText == nullptr) return false;
    // Reading stops at 16 bytes, so a longer text is never scanned to its end and is then refused
    // by the length test.
    const size_t nLen = strnlen(pszText, 16);
    if (nLen < 7 || nLen > 15) return false;
    if (pszText[0] == '.' || pszText[0] == '0' || pszText[nLen - 1] == '.') return false;
    int nDots = 0;
    int nDigits = 0;
    u32 dwValue = 0;
    for (size_t i = 0; i < nLen; ++i) {
        const char ch = pszText[i];
        if (ch == '.') {
            // A group is closed at each dot: "1.0001.1.1" has the value 1 but four digits and is
            // refused here.
            if (nDigits > 3 || dwValue > 255) return false;
            ++nDots;
            nDigits = 0;
            dwValue = 0;
        } else if (ch >= '0' && ch <= '9') {
            ++nDigits;
            dwValue = dwValue * 10 + static_cast<u32>(ch - '0');
            // Checking after every digit keeps the value below 2560 before the next multiply, so
            // it cannot overflow.
            if (dwValue > 255) return false;  // also keeps the sum small
        } else {
            return false;
        }
    }
    // Exactly three dots are needed, so "1.2.3" fails even though each of its groups is valid.
    return nDots == 3;
}

// Decimal value of up to nMax leading digits, as the H.320 id check reads its numbers.
int LeadingNumber(const char* pch, size_t nMax) {
    int nValue = 0;
    // Stops at the first non-digit or after nMax digits: "12-" with nMax 2 gives 12.
    for (size_t i = 0; i < nMax && pch[i] >= '0' && pch[i] <= '9'; ++i) nValue = nValue * 10 + (pch[i] - '0');
    return nValue;
}

// Length of a one- or two-character number ending at '-': 0 when refused.
size_t ShortFieldBeforeDash(const char* pch) {
    // "7-" gives 1, "12-" gives 2, and "123-", "-" or an empty text gives 0.
    if (pch[0] == '\0' || pch[0] == '-') return 0;
    if (pch[1] == '-') return 1;
    if (pch[1] != '\0' && pch[2] == '-') return 2;
    return 0;
}

}  // namespace

int CCallAddr::IsValidIpV4(const char* pszText) {
    return IsDottedForm(pszText) && strncmp(pszText, "255", 3) != 0 ? 1 : 0;
}

int CCallAddr::IsValidIpV4(u32 dwIp) {
    const u8 by = FirstByte(dwIp);
    // First bytes 1..223 and 240..254 pass; 0, the 224..239 block and 255 fail.
    return (by >= 1 && by <= 223) || (by >= 240 && by <= 254) ? 1 : 0;
}

int CCallAddr::IsValidIpMask(u32 dwMask) {
    // All-zero and all-ones masks are refused before the bit test.
    if (dwMask == 0 || dwMask == 0xFFFFFFFFu) return 0;
    const u32 dwHost = ~dwMask;
    return (dwHost & (dwHost + 1)) == 0 ? 1 : 0;
}

int CCallAddr::IsValidIpMask(const char* pszText) {
    if (!IsDottedForm(pszText)) return 0;
    // inet_addr returns network order, and ntohl turns it into host order so that the first dotted
    // byte is the most significant one for the bit test.
    return IsValidIpMask(ntohl(inet_addr(pszText)));
}

int CCallAddr::IsValidE164(const char* pszText) {
    if (pszText == nullptr || pszText[0] == '\0') return 0;
    for (const char* p = pszText; *p != '\0'; ++p) {
        // Each character must be a digit, '*', ',' or '#'; an empty text was already refused.
        if (strchr("0123456789*,#", *p) == nullptr) return 0;
    }
    return 1;
}

int CCallAddr::IsValidH320ID(const char* pszText) {
    using namespace pelmo_gbk;
    if (pszText == nullptr) return 0;
    const size_t nLen = strnlen(pszText, 128);
    // A text of 128 or more characters is refused.
    if (nLen > 127) return 0;
    const size_t nLayerWord = strlen(kGbkLayer), nSlotWord = strlen(kGbkSlot), nChanWord = strlen(kGbkChannel);
    if (strncmp(pszText, kGbkLayer, nLayerWord) != 0) return 0;
    const char* p = pszText + nLayerWord;
    const size_t nLayer = ShortFieldBeforeDash(p);
    if (nLayer == 0) return 0;
    const int nLayerValue = LeadingNumber(p, nLayer);
    p += nLayer + 1;
    if (strncmp(p, kGbkSlot, nSlotWord) != 0) return 0;
    p += nSlotWord;
    const size_t nSlot = ShortFieldBeforeDash(p);
    if (nSlot == 0) return 0;
    const int nSlotValue = LeadingNumber(p, nSlot);
    p += nSlot + 1;
    if (strncmp(p, kGbkChannel, nChanWord) != 0) return 0;
    p += nChanWord;
    // The channel reads up to three digits, and anything after them is caught by the round trip
    // below.
    const int nChanValue = LeadingNumber(p, strnlen(p, 3));
    char achBack[160];
    // The numbers are printed back and the text must match byte for byte, so leading zeros ("01"
    // is printed back as "1") and trailing text are refused; values over 255 wrap, so channel 300
    // is printed back as 44 and fails.
    snprintf(achBack, sizeof achBack, "%s%d-%s%d-%s%d", kGbkLayer, nLayerValue % 256, kGbkSlot, nSlotValue % 256,
             kGbkChannel, nChanValue % 256);
    return strcmp(achBack, pszText) == 0 ? 1 : 0;
}

char* CCallAddr::GetIpStr(u32 dwIp) {
    static thread_local char s_cstrIpStr[16];
    snprintf(s_cstrIpStr, sizeof s_cstrIpStr, "%d.%d.%d.%d", (dwIp >> 24) & 0xFF, (dwIp >> 16) & 0xFF,
             (dwIp >> 8) & 0xFF, dwIp & 0xFF);
    return s_cstrIpStr;
}

int CCallAddr::GetCallStrType(const char* pszText) {
    if (pszText == nullptr) return 0;
    // The order decides overlaps: dotted IPv4 first, then E.164 digits; an empty text is not
    // E.164, so it reaches the next line and gets 0; any other text under 128 characters that is
    // not an H.320 id gets 3.
    if (IsValidIpV4(pszText)) return 1;
    if (IsValidE164(pszText)) return 2;
    if (pszText[0] == '\0') return 0;
    if (IsValidH320ID(pszText)) return 4;
    if (strnlen(pszText, 128) < 128) return 3;
    return 0;
}

int CCallAddr::IsValidCallIP(u32 dwIp, EmIpError* pemError) {
    const u8 by = FirstByte(dwIp);
    EmIpError em = emIpValid;
    if (by == 127) {
        em = emIpLoopback;
    } else if (by == 0 || by >= 224) {
        em = emIpOutOfRange;
    }
    // The error out-parameter is optional; the return value alone says whether the address is
    // valid.
    if (pemError != nullptr) *pemError = em;
    return em == emIpValid ? 1 : 0;
}

int CCallAddr::IsValidCallIP(u32 dwIp, const char* /*pszText*/, u8 /*byFlag*/) {
    return IsValidCallIP(dwIp, nullptr);
}

int CCallAddr::IsValidMulticastIP(u32 dwIp) {
    const u8 by = FirstByte(dwIp);
    // 225..231 and 233..239 pass, while 224 and 232 are refused.
    return (by >= 225 && by <= 231) || (by >= 233 && by <= 239) ? 1 : 0;
}

int CCallAddr::IsValidDevIP(u32 dwIp, u32 dwMask, const char* /*pszText*/, u8 /*byFlag*/) {
    const u8 by = FirstByte(dwIp);
    if (by == 127 || by == 0 || by >= 224) return 0;
    return (dwIp & ~dwMask) != 0 ? 1 : 0;
}

int CCallAddr::SetPuInfo(char* pchRecord, u32 dwIp, const char* pszE164) {
    if (pchRecord == nullptr) return 0;
    // The four address bytes are stored as they are in memory; the text overload passes
    // inet_addr's network order.
    memcpy(pchRecord, &dwIp, sizeof dwIp);
    // The E.164 text is cut to 123 characters, so the terminator lands at byte 127 or earlier; the
    // record needs room for 5 + nLen bytes.
    const size_t nLen = pszE164 != nullptr ? strnlen(pszE164, kPuE164Max) : 0;
    if (nLen > 0) memcpy(pchRecord + sizeof dwIp, pszE164, nLen);
    pchRecord[sizeof dwIp + nLen] = '\0';
    return 1;
}

int CCallAddr::SetPuInfo(char* pchRecord, const char* pszIp, const char* pszE164) {
    // A null address text is stored as INADDR_NONE.
    return SetPuInfo(pchRecord, pszIp != nullptr ? inet_addr(pszIp) : INADDR_NONE, pszE164);
}

int CCallAddr::GetPuInfo(const char* pchRecord, u32& dwIp, char* pszE164) {
    if (pchRecord == nullptr) return 0;
    memcpy(&dwIp, pchRecord, sizeof dwIp);
    if (pszE164 != nullptr) {
        // pszE164 needs room for up to 124 bytes, including the terminator.
        const size_t nLen = strnlen(pchRecord + sizeof dwIp, kPuE164Max);
        memcpy(pszE164, pchRecord + sizeof dwIp, nLen);
        pszE164[nLen] = '\0';
    }
    return 1;
}

int CCallAddr::GetPuInfo(const char* pchRecord, char* pszIp, char* pszE164) {
    u32 dwIp = 0;
    if (!GetPuInfo(pchRecord, dwIp, pszE164)) return 0;
    if (pszIp != nullptr) {
        in_addr tAddr;
        // The stored bytes go straight into s_addr, matching the network order that the text
        // overload of SetPuInfo writes; if conversion fails, an empty text is returned.
        tAddr.s_addr = dwIp;
        if (inet_ntop(AF_INET, &tAddr, pszIp, 16) == nullptr) pszIp[0] = '\0';
    }
    return 1;
}
