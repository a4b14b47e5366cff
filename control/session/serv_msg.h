// The MCU service message and the head info a request builder fills.
//
// CServMsg is one whole message as it travels: a 48-byte header (multi-byte fields
// big-endian) and a body of at most 28624 bytes.  Its accessors convert to host order;
// the body length it reports never exceeds what the buffer holds, so a handler cannot
// read past the message whatever the header claims.
//
// CMsgHeadInfo names the optional header fields of a request, each with a presence bit.
// A session keeps one running head info; merging a request into it (operator+=) keeps
// every field the request leaves out, so the conference id sticks between requests.
#ifndef CONTROL_SESSION_SERV_MSG_H
#define CONTROL_SESSION_SERV_MSG_H

#include <string.h>

#include "cipher/pelmo_export.h"
#include "control/model/mcu_records.h"
#include "control/model/model_types.h"

constexpr u32 SERV_MSGHEAD_LEN = 48;
constexpr u32 SERV_MSG_LEN = 28672;
constexpr u32 SERV_MSG_BODY_MAX = SERV_MSG_LEN - SERV_MSGHEAD_LEN;  // 28624
constexpr u16 kDefaultReplyTimeOut = 6;                               // seconds

// Presence bits of CMsgHeadInfo.
constexpr u16 HEADINFO_CHANNEL = 0x0001;
constexpr u16 HEADINFO_SPARE = 0x0002;
constexpr u16 HEADINFO_INSTANCE = 0x0008;
constexpr u16 HEADINFO_CONFID = 0x0010;
constexpr u16 HEADINFO_EVENT = 0x0020;
constexpr u16 HEADINFO_TIMEOUT = 0x0040;
constexpr u16 HEADINFO_BODYLEN = 0x0080;
constexpr u16 HEADINFO_AUXA = 0x0100;
constexpr u16 HEADINFO_AUXB = 0x0200;
constexpr u16 HEADINFO_EQP = 0x0400;

class PELMO_EXPORT CServMsg {
public:
    // Header offsets.
    static constexpr u32 kOffSerial = 0;
    static constexpr u32 kOffInstance = 4;
    static constexpr u32 kOffMcuByte = 7;
    static constexpr u32 kOffChannel = 8;
    static constexpr u32 kOffConfIdx = 9;
    static constexpr u32 kOffConfId = 10;
    static constexpr u32 kOffEvent = 26;
    static constexpr u32 kOffTimeOut = 28;
    static constexpr u32 kOffError = 30;
    static constexpr u32 kOffBodyLen = 32;
    static constexpr u32 kOffAuxA = 34;
    static constexpr u32 kOffAuxB = 35;
    static constexpr u32 kOffEqp = 36;

    CServMsg() { Clear(); }
    // Zeroes the header only, for a frame whose body is written before anything reads
    // it: building a request then does not clear 28 KB that it never sends.
    struct HeadOnly {};
    explicit CServMsg(HeadOnly) { memset(m_abyMsg, 0, SERV_MSGHEAD_LEN); }
    // Copies a received message; content shorter than the header leaves an empty message
    // and says so on the console.
    CServMsg(const u8* pbyMsg, u32 dwLen);

    void Clear() { memset(m_abyMsg, 0, sizeof m_abyMsg); }

    // Copies at most 28672 bytes and sets the body length to what came after the header.
    // False (message left empty) when there is no header's worth of content.
    bool SetServMsg(const u8* pbyMsg, u32 dwLen);

    u16 GetSerialNO() const { return Get16(kOffSerial); }
    void SetSerialNO(u16 w) { Set16(kOffSerial, w); }
    u8 GetInstance() const { return m_abyMsg[kOffInstance]; }
    void SetInstance(u8 by) { m_abyMsg[kOffInstance] = by; }
    u8 GetMcuByte() const { return m_abyMsg[kOffMcuByte]; }
    void SetMcuByte(u8 by) { m_abyMsg[kOffMcuByte] = by; }
    u8 GetChannel() const { return m_abyMsg[kOffChannel]; }
    void SetChannel(u8 by) { m_abyMsg[kOffChannel] = by; }
    u8 GetConfIdx() const { return m_abyMsg[kOffConfIdx]; }
    CConfId GetConfId() const {
        CConfId c;
        memcpy(c.m_abyConfId, m_abyMsg + kOffConfId, sizeof c.m_abyConfId);
        return c;
    }
    void SetConfId(const CConfId& c) { memcpy(m_abyMsg + kOffConfId, c.m_abyConfId, sizeof c.m_abyConfId); }
    u16 GetEventId() const { return Get16(kOffEvent); }
    void SetEventId(u16 w) { Set16(kOffEvent, w); }
    u16 GetTimeOut() const { return Get16(kOffTimeOut); }
    void SetTimeOut(u16 w) { Set16(kOffTimeOut, w); }
    u16 GetErrorCode() const { return Get16(kOffError); }
    void SetErrorCode(u16 w) { Set16(kOffError, w); }
    u8 GetAuxA() const { return m_abyMsg[kOffAuxA]; }  // packets of a list
    void SetAuxA(u8 by) { m_abyMsg[kOffAuxA] = by; }
    u8 GetAuxB() const { return m_abyMsg[kOffAuxB]; }  // index of this packet
    void SetAuxB(u8 by) { m_abyMsg[kOffAuxB] = by; }
    u8 GetEqpId() const { return m_abyMsg[kOffEqp]; }
    void SetEqpId(u8 by) { m_abyMsg[kOffEqp] = by; }

    // The body length, never more than the buffer's body holds.
    u16 GetMsgBodyLen() const {
        u16 w = Get16(kOffBodyLen);
        return w > SERV_MSG_BODY_MAX ? static_cast<u16>(SERV_MSG_BODY_MAX) : w;
    }
    void SetMsgBodyLen(u32 dwLen) {
        Set16(kOffBodyLen, static_cast<u16>(dwLen > SERV_MSG_BODY_MAX ? SERV_MSG_BODY_MAX : dwLen));
    }
    u8* GetMsgBody() { return m_abyMsg + SERV_MSGHEAD_LEN; }
    const u8* GetMsgBody() const { return m_abyMsg + SERV_MSGHEAD_LEN; }
    // Copies the body (cut at 28624 bytes) and sets the length; null copies nothing.
    void SetMsgBody(const u8* pbyBody, u32 dwLen);

    u8* GetServMsg() { return m_abyMsg; }
    const u8* GetServMsg() const { return m_abyMsg; }
    u32 GetServMsgLen() const { return SERV_MSGHEAD_LEN + GetMsgBodyLen(); }

private:
    u16 Get16(u32 off) const { return static_cast<u16>((m_abyMsg[off] << 8) | m_abyMsg[off + 1]); }
    void Set16(u32 off, u16 w) {
        m_abyMsg[off] = static_cast<u8>(w >> 8);
        m_abyMsg[off + 1] = static_cast<u8>(w);
    }

    u8 m_abyMsg[SERV_MSG_LEN];
};

struct PELMO_EXPORT CMsgHeadInfo {
    u16 m_wSerialNo = 0;
    u8 m_bySpare = 0;
    u8 m_byInstance = 0;
    CConfId m_cConfId;
    u16 m_wEventId = 0;
    u16 m_wTimeOut = 0;
    u16 m_wBodyLen = 0;
    u8 m_byChannel = 0;
    u8 m_byAuxA = 0;
    u8 m_byAuxB = 0;
    u16 m_wMask = 0;
    u8 m_byEqpId = 0;

    CMsgHeadInfo() = default;
    CMsgHeadInfo(u16 wEvent, u16 wTimeOut, u16 wBodyLen, const CConfId* pcConfId);

    bool Has(u16 wBit) const { return (m_wMask & wBit) != 0; }
    void SetInstance(u8 by) { m_byInstance = by, m_wMask |= HEADINFO_INSTANCE; }
    void SetChannel(u8 by) { m_byChannel = by, m_wMask |= HEADINFO_CHANNEL; }
    void SetAuxA(u8 by) { m_byAuxA = by, m_wMask |= HEADINFO_AUXA; }
    void SetAuxB(u8 by) { m_byAuxB = by, m_wMask |= HEADINFO_AUXB; }
    void SetEqpId(u8 by) { m_byEqpId = by, m_wMask |= HEADINFO_EQP; }
    void SetConfId(const CConfId& c) { m_cConfId = c, m_wMask |= HEADINFO_CONFID; }
    void ClearTimeOut() { m_wMask &= static_cast<u16>(~HEADINFO_TIMEOUT); }

    // Writes the header of a message from this (running) head info: fields without their
    // bit are zero; byMcuByte goes to byte 7.  The body length is left to the caller.
    void WriteHeader(CServMsg& cMsg, u8 byMcuByte) const;
};

// Merges a request into the running head info: given fields replace, the others stay,
// a missing time-out becomes the default 6 s.
PELMO_EXPORT CMsgHeadInfo& operator+=(CMsgHeadInfo& tRunning, const CMsgHeadInfo& tRequest);

#endif
