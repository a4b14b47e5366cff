// Integer names, big-endian field wrappers and fixed-width text reads shared by the
// conference data model.  Protocol records keep the MCU's byte order in memory: their
// u16 and u32 fields are TBe16/TBe32, read and written through Get/Set, never swapped
// in place.
#ifndef CONTROL_MODEL_MODEL_TYPES_H
#define CONTROL_MODEL_MODEL_TYPES_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string_view>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t s8;
typedef int16_t s16;
typedef int32_t s32;
typedef int64_t s64;
#ifndef BOOL32_DEFINED
#define BOOL32_DEFINED
typedef int BOOL32;
#endif

#pragma pack(push, 1)

// A 16-bit field in network order.
struct TBe16 {
    u8 m_abyByte[2];
    u16 Get() const { return static_cast<u16>((m_abyByte[0] << 8) | m_abyByte[1]); }
    void Set(u16 wValue) {
        m_abyByte[0] = static_cast<u8>(wValue >> 8);
        m_abyByte[1] = static_cast<u8>(wValue);
    }
};

// A 32-bit field in network order.
struct TBe32 {
    u8 m_abyByte[4];
    u32 Get() const {
        return (u32{m_abyByte[0]} << 24) | (u32{m_abyByte[1]} << 16) | (u32{m_abyByte[2]} << 8) | m_abyByte[3];
    }
    void Set(u32 dwValue) {
        m_abyByte[0] = static_cast<u8>(dwValue >> 24);
        m_abyByte[1] = static_cast<u8>(dwValue >> 16);
        m_abyByte[2] = static_cast<u8>(dwValue >> 8);
        m_abyByte[3] = static_cast<u8>(dwValue);
    }
};

#pragma pack(pop)

static_assert(sizeof(TBe16) == 2 && sizeof(TBe32) == 4);

// A fixed text field read within its width: up to the first NUL or the field's end.
// Fields that the MCU fills completely carry no terminator.
template <size_t N>
inline std::string_view FixedText(const char (&achField)[N]) {
    return std::string_view(achField, strnlen(achField, N));
}
inline std::string_view FixedText(const char* pchField, size_t nWidth) {
    return std::string_view(pchField, strnlen(pchField, nWidth));
}

// Copies a text into a fixed field of N bytes, cut so that a NUL always follows.
template <size_t N>
inline void SetFixedText(char (&achField)[N], const char* pszText) {
    memset(achField, 0, N);
    if (pszText != nullptr) memcpy(achField, pszText, strnlen(pszText, N - 1));
}

// Zero-fills a record, whatever constructors its members have.
template <typename T>
inline void ZeroRecord(T& tRecord) {
    memset(static_cast<void*>(&tRecord), 0, sizeof(T));
}

#endif
