// Checks and conversions of call addresses: dotted IPv4 texts, E.164 numbers, H.320 ids,
// numeric addresses and masks, and the PU alias record (IPv4 address + E.164 text).
#ifndef CONTROL_MODEL_CALL_ADDR_H
#define CONTROL_MODEL_CALL_ADDR_H

#include "cipher/pelmo_export.h"
#include "control/model/model_types.h"

enum EmIpError {
    emIpValid = 0,
    emIpOutOfRange = 1,   // first byte 0, or 224 and above
    emIpLoopback = 2,     // first byte 127
};

class PELMO_EXPORT CCallAddr {
public:
    // The longest E.164 text of a PU record inside a 128-byte alias text.
    static constexpr size_t kPuE164Max = 123;

    static int IsValidIpV4(const char* pszText);
    static int IsValidIpV4(u32 dwIp);
    static int IsValidIpMask(u32 dwMask);
    static int IsValidIpMask(const char* pszText);
    static int IsValidE164(const char* pszText);
    static int IsValidH320ID(const char* pszText);
    // "%d.%d.%d.%d", first byte first, in a buffer of the calling thread (valid until the
    // thread's next call).
    static char* GetIpStr(u32 dwIp);
    // 0 none, 1 IPv4, 2 E.164, 3 other alias text (H.323 id), 4 H.320 id.
    static int GetCallStrType(const char* pszText);
    static int IsValidCallIP(u32 dwIp, EmIpError* pemError);
    static int IsValidCallIP(u32 dwIp, const char* pszText, u8 byFlag);
    static int IsValidMulticastIP(u32 dwIp);
    static int IsValidDevIP(u32 dwIp, u32 dwMask, const char* pszText, u8 byFlag);
    // The record is a 128-byte alias text: the E.164 text is cut to 123 characters.
    static int SetPuInfo(char* pchRecord, u32 dwIp, const char* pszE164);
    static int SetPuInfo(char* pchRecord, const char* pszIp, const char* pszE164);
    // The E.164 text is read within the record (at most 123 characters, terminated).
    static int GetPuInfo(const char* pchRecord, u32& dwIp, char* pszE164);
    // pszIp receives at most 16 bytes.
    static int GetPuInfo(const char* pchRecord, char* pszIp, char* pszE164);
};

#endif
