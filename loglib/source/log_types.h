// Basic types, the wire records of the log protocol and the small helpers that every
// unit of the log library shares.
#ifndef LOGLIB_SOURCE_LOG_TYPES_H
#define LOGLIB_SOURCE_LOG_TYPES_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <atomic>

#include "hux/include/hux.h"

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t s8;
typedef int16_t s16;
typedef int32_t s32;
typedef int64_t s64;

// ---- message ids ----
constexpr u16 LOG_C_S_REGISTER_REQ = 1000;
constexpr u16 LOG_S_C_REGISTER_ACK = 1001;
constexpr u16 LOG_S_C_REGISTER_NACK = 1002;
constexpr u16 LOG_S_C_RE_REG_CMD = 1003;
constexpr u16 LOG_C_S_PRINT_CMD = 1006;
constexpr u16 LOG_C_S_PRINT_PACKEGE_CMD = 1009;
constexpr u16 LOG_C_S_FLUSH_CMD = 1012;
constexpr u16 LOG_S_C_SPY_CMD = 1015;
constexpr u16 LOG_C_S_ONLINE_NOTIFY = 1016;

// Module slots and the module that is always enabled.
constexpr int LOG_MAX_MODULE = 64;
constexpr u16 LOG_FREE_SLOT = 0xFFFF;
constexpr u16 MID_PUB_ALWAYS = 1;

// ---- big-endian field access ----
inline void PutBe16(u8* p, u16 v) {
    p[0] = static_cast<u8>(v >> 8);
    p[1] = static_cast<u8>(v);
}
inline void PutBe32(u8* p, u32 v) {
    p[0] = static_cast<u8>(v >> 24);
    p[1] = static_cast<u8>(v >> 16);
    p[2] = static_cast<u8>(v >> 8);
    p[3] = static_cast<u8>(v);
}
inline u16 GetBe16(const u8* p) { return static_cast<u16>((p[0] << 8) | p[1]); }
inline u32 GetBe32(const u8* p) {
    return (static_cast<u32>(p[0]) << 24) | (static_cast<u32>(p[1]) << 16) | (static_cast<u32>(p[2]) << 8) | p[3];
}

// The exported process-wide flags are plain integers (callers read them by name);
// inside the library every access is atomic.
template <typename T>
inline T LoadShared(T& value) {
    return std::atomic_ref<T>(value).load();
}
template <typename T>
inline void StoreShared(T& value, T v) {
    std::atomic_ref<T>(value).store(v);
}

// One print record: the content of a 1006 message and each element of a pack.
// Layout: dst flag, reserved, then m_achLogData = length byte, time (4), client index
// (2), module (2), level (1), text (length - 10 bytes).
struct TLogCSPrintData {
    static constexpr int kDataSize = 982;
    static constexpr int kHeaderLength = 10;  // counted by the length byte
    static constexpr int kMaxText = 245;      // 255 - 10

    u8 m_byDstFlag;
    u8 m_byReserved;
    u8 m_achLogData[kDataSize];

    void Clear() { memset(this, 0, sizeof *this); }
    u8 GetLength() const { return m_achLogData[0]; }
    // The bytes from the length byte on.
    const u8* GetLogData() const { return m_achLogData; }
    static int GetLogHeaderLeng() { return kHeaderLength; }
    // The bytes the record occupies on the wire, from its destination flag on.
    int GetTotalLength() const { return GetLength() + 2; }
    const char* GetText() const { return reinterpret_cast<const char*>(m_achLogData + kHeaderLength); }
    int GetTextLength() const { return GetLength() >= kHeaderLength ? GetLength() - kHeaderLength : 0; }
    BOOL32 IsTelnetPrint() const { return (m_byDstFlag & 4) != 0; }
    BOOL32 IsSerialPrint() const { return (m_byDstFlag & 2) != 0; }

    void SetTime(u32 t) { PutBe32(m_achLogData + 1, t); }
    void SetClientIndex(u16 w) { PutBe16(m_achLogData + 5, w); }
    void SetModule(u16 w) { PutBe16(m_achLogData + 7, w); }
    void SetLevel(u8 by) { m_achLogData[9] = by; }
    u32 GetTime() const { return GetBe32(m_achLogData + 1); }
    u16 GetClientIndex() const { return GetBe16(m_achLogData + 5); }
    u16 GetModule() const { return GetBe16(m_achLogData + 7); }
    u8 GetLevel() const { return m_achLogData[9]; }
};
static_assert(sizeof(TLogCSPrintData) == 984, "a print record holds 984 bytes in memory");

// A pack of print records; the two counts are kept in network byte order.
struct TLogPackLog {
    static constexpr int kDataSize = 980;

    s16 m_swNum;
    s16 m_swUsed;
    u8 m_achLogData[kDataSize];

    TLogPackLog() { Clear(); }
    void Clear() { memset(this, 0, sizeof *this); }
    s16 GetNum() const { return static_cast<s16>(GetBe16(reinterpret_cast<const u8*>(&m_swNum))); }
    s16 GetUsed() const { return static_cast<s16>(GetBe16(reinterpret_cast<const u8*>(&m_swUsed))); }
    void SetNum(s16 n) { PutBe16(reinterpret_cast<u8*>(&m_swNum), static_cast<u16>(n)); }
    void SetUsed(s16 n) { PutBe16(reinterpret_cast<u8*>(&m_swUsed), static_cast<u16>(n)); }
    int GetSize() const { return GetUsed() + 4; }
    int GetFreeSize() const { return GetUsed() >= kDataSize ? 0 : kDataSize - GetUsed(); }
    BOOL32 Add(const TLogCSPrintData& tData) {
        int size = tData.GetTotalLength();
        if (GetFreeSize() < size) return FALSE;
        memcpy(m_achLogData + GetUsed(), &tData, static_cast<size_t>(size));
        SetUsed(static_cast<s16>(GetUsed() + size));
        SetNum(static_cast<s16>(GetNum() + 1));
        return TRUE;
    }
};
static_assert(sizeof(TLogPackLog) == 984, "a pack holds 984 bytes in memory");

// The registration content.
struct tagTLogFileInfo {
    u8 m_byUserFile : 1;
    u8 m_byBinaryFile : 1;
    u8 m_byImmidianet : 1;
    u8 m_byUnused : 5;
    char m_achFileName[128];
    u8 m_byFileNum;
    u32 m_dwMaxSize;
    u32 m_dwReserved;
};
static_assert(sizeof(tagTLogFileInfo) == 140 && offsetof(tagTLogFileInfo, m_dwMaxSize) == 132,
              "file information layout");

struct tagTLogCSRegInfo {
    static constexpr int kUserNameSize = 108;
    char m_achUserName[kUserNameSize];
    u16 m_wMaxRecvSize;
    tagTLogFileInfo m_tFileInfo;
    u32 m_dwReserved;
};
static_assert(sizeof(tagTLogCSRegInfo) == 256 && offsetof(tagTLogCSRegInfo, m_tFileInfo) == 112 &&
                  offsetof(tagTLogCSRegInfo, m_dwReserved) == 252,
              "registration layout");

// The acknowledgement content; the client index is in the host's byte order.
struct tagTLogCSRegAckInfo {
    u16 m_wClientIndex;
    u16 m_wMaxRecvSize;
    u32 m_dwReserved;
};
static_assert(sizeof(tagTLogCSRegAckInfo) == 8, "acknowledgement layout");

// Console output of the library (screen on, file off): formatted into 2000 bytes.
void InnerLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void InnerLogV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

#endif
