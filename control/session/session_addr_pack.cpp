// Address-book entry and group packing: the session keeps 49-byte names, the wire's
// fixed part has 33-byte ones, so the full names travel in a length-prefixed tail
// behind it.  Static, no session state, no lock.
#include <string.h>

#include <algorithm>

#include "control/session/mcu_session.h"

namespace {

constexpr u32 kEntryFixedLen = 143;  // wire entry without its name tail
constexpr u32 kGroupFixedLen = 809;  // wire group without its name tail
constexpr size_t kLongName = 48;     // full names: at most 48 characters plus NUL

// Writes at most nMax characters of a record's text field and a NUL, zero-filling
// the rest of the nWidth-byte wire field.
void PutText(u8* pbyOut, size_t nWidth, const char* pchField, size_t nFieldWidth, size_t nMax) {
    memset(pbyOut, 0, nWidth);
    memcpy(pbyOut, pchField, std::min(strnlen(pchField, nFieldWidth), nMax));
}

// The text of a name tail: u16 length (network order), then the name and its NUL.
// Returns the bytes written.
u32 PutTail(u8* pbyOut, const char* pchField, size_t nFieldWidth) {
    const size_t nLen = std::min(strnlen(pchField, nFieldWidth), kLongName);
    const u16 wTail = static_cast<u16>(nLen + 1);
    pbyOut[0] = static_cast<u8>(wTail >> 8);
    pbyOut[1] = static_cast<u8>(wTail);
    memcpy(pbyOut + 2, pchField, nLen);
    pbyOut[2 + nLen] = '\0';
    return 2u + wTail;
}

// Copies a text of at most nAvail bytes (stopping at a NUL) into a record field,
// cut to its width less one, NUL-terminated and zero-filled.
template <size_t N>
void GetText(char (&achField)[N], const u8* pbySrc, size_t nAvail) {
    memset(achField, 0, N);
    memcpy(achField, pbySrc, std::min(strnlen(reinterpret_cast<const char*>(pbySrc), nAvail), N - 1));
}

u16 Be16At(const u8* pby) { return static_cast<u16>((pby[0] << 8) | pby[1]); }

}  // namespace

u32 CMcuSession::PackTMcuAddrEntryV1(const TMcuAddrEntryV1& tEntry, unsigned char* pbyOut) {
    if (pbyOut == nullptr) return 0;
    memcpy(pbyOut + 0, &tEntry.m_dwEntryIdx, 4);
    PutText(pbyOut + 4, 33, tEntry.m_achEntryName, sizeof tEntry.m_achEntryName, 32);
    PutText(pbyOut + 37, 33, tEntry.m_achH323ID, sizeof tEntry.m_achH323ID, 32);
    memcpy(pbyOut + 70, &tEntry.m_dwMcuIpAddr, 4);
    PutText(pbyOut + 74, 17, tEntry.m_achE164, sizeof tEntry.m_achE164, 16);
    pbyOut[91] = tEntry.m_byProtocol;
    PutText(pbyOut + 92, 49, tEntry.m_achH320ID, sizeof tEntry.m_achH320ID, 48);
    memcpy(pbyOut + 141, &tEntry.m_wBitrate, 2);
    u32 dwLen = kEntryFixedLen;
    dwLen += PutTail(pbyOut + dwLen, tEntry.m_achEntryName, sizeof tEntry.m_achEntryName);
    dwLen += PutTail(pbyOut + dwLen, tEntry.m_achH323ID, sizeof tEntry.m_achH323ID);
    return dwLen;
}

u32 CMcuSession::PackTMcuAddrGroupV1(const TMcuAddrGroupV1& tGroup, unsigned char* pbyOut) {
    if (pbyOut == nullptr) return 0;
    const u32 dwNum = std::min<u32>(tGroup.m_dwEntryNum.Get(), MAXNUM_CONF_MT);
    auto* ptWire = reinterpret_cast<TMcuAddrGroup*>(pbyOut);
    memcpy(&ptWire->m_dwGroupIdx, &tGroup.m_dwGroupIdx, 4);
    ptWire->m_dwEntryNum.Set(dwNum);
    // The member area past the count is zeroed: the request buffer may hold an
    // earlier request's bytes, which must not travel.
    memset(ptWire->m_adwEntryIdx, 0, sizeof ptWire->m_adwEntryIdx);
    memcpy(ptWire->m_adwEntryIdx, tGroup.m_adwEntryIdx, dwNum * sizeof(TBe32));
    PutText(pbyOut + 776, 33, tGroup.m_achGroupName, sizeof tGroup.m_achGroupName, 32);
    return kGroupFixedLen + PutTail(pbyOut + kGroupFixedLen, tGroup.m_achGroupName, sizeof tGroup.m_achGroupName);
}

BOOL32 CMcuSession::UnPackTMcuAddrEntryV1(TMcuAddrEntryV1& tEntry, const unsigned char* pbyBody, u16 wLen) {
    if (pbyBody == nullptr || wLen < kEntryFixedLen) return 0;
    memcpy(&tEntry.m_dwEntryIdx, pbyBody + 0, 4);
    GetText(tEntry.m_achEntryName, pbyBody + 4, 33);
    GetText(tEntry.m_achH323ID, pbyBody + 37, 33);
    memcpy(&tEntry.m_dwMcuIpAddr, pbyBody + 70, 4);
    GetText(tEntry.m_achE164, pbyBody + 74, 17);
    tEntry.m_byProtocol = pbyBody[91];
    GetText(tEntry.m_achH320ID, pbyBody + 92, 49);
    memcpy(&tEntry.m_wBitrate, pbyBody + 141, 2);

    // The tail: each length and name is taken only as far as the body holds it.
    u32 dwPos = kEntryFixedLen;
    if (dwPos + 2 > wLen) return 1;
    const u32 dwNameLen = Be16At(pbyBody + dwPos);
    dwPos += 2;
    GetText(tEntry.m_achEntryName, pbyBody + dwPos, std::min<u32>(dwNameLen, wLen - dwPos));
    dwPos += dwNameLen;
    if (dwPos + 2 > wLen) return 1;
    const u32 dwIdLen = Be16At(pbyBody + dwPos);
    dwPos += 2;
    GetText(tEntry.m_achH323ID, pbyBody + dwPos, std::min<u32>(dwIdLen, wLen - dwPos));
    return 1;
}

BOOL32 CMcuSession::UnPackTMcuAddrGroupV1(TMcuAddrGroupV1& tGroup, const unsigned char* pbyBody, u16 wLen) {
    if (pbyBody == nullptr || wLen < kGroupFixedLen) return 0;
    const auto* ptWire = reinterpret_cast<const TMcuAddrGroup*>(pbyBody);
    memcpy(&tGroup.m_dwGroupIdx, &ptWire->m_dwGroupIdx, 4);
    tGroup.m_dwEntryNum.Set(std::min<u32>(ptWire->m_dwEntryNum.Get(), MAXNUM_CONF_MT));
    memcpy(tGroup.m_adwEntryIdx, ptWire->m_adwEntryIdx, sizeof tGroup.m_adwEntryIdx);
    GetText(tGroup.m_achGroupName, pbyBody + 776, 33);

    u32 dwPos = kGroupFixedLen;
    if (dwPos + 2 > wLen) return 1;
    const u32 dwNameLen = Be16At(pbyBody + dwPos);
    dwPos += 2;
    GetText(tGroup.m_achGroupName, pbyBody + dwPos, std::min<u32>(dwNameLen, wLen - dwPos));
    return 1;
}
