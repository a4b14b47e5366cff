// The client side of the log server protocol: the datagram, the process-wide UDP socket,
// the handler of the server's messages and the receive thread.
#ifndef LOGLIB_SOURCE_LOG_CLIENT_NET_H
#define LOGLIB_SOURCE_LOG_CLIENT_NET_H

#include <atomic>
#include <mutex>

#include "loglib/source/log_types.h"

// Socket results of CLogSocket::Init.
constexpr u16 LOG_SOCKET_OK = 0;
constexpr u16 LOG_SOCKET_CREATE_FAILED = 5;
constexpr u16 LOG_SOCKET_BIND_FAILED = 11;

constexpr u16 LOG_DEFAULT_START_PORT = 2520;
constexpr u16 LOG_DEFAULT_PORT_NUM = 80;

// One datagram: a 16-byte big-endian head (id, source, destination, content length,
// error code, reserved) and up to 984 bytes of content.
class CLogMsg {
public:
    static constexpr u16 kHeadSize = 16;
    static constexpr u16 kMaxContent = 984;
    static constexpr u16 kMaxSize = kHeadSize + kMaxContent;

    CLogMsg() { Clear(); }
    void Clear() { memset(m_abyBuf, 0, sizeof m_abyBuf); }

    void SetMsgId(u16 w) { PutBe16(m_abyBuf, w); }
    u16 GetMsgId() const { return GetBe16(m_abyBuf); }
    void SetSrc(u32 dw) { PutBe32(m_abyBuf + 2, dw); }
    u32 GetSrc() const { return GetBe32(m_abyBuf + 2); }
    void SetDst(u32 dw) { PutBe32(m_abyBuf + 6, dw); }
    u32 GetDst() const { return GetBe32(m_abyBuf + 6); }
    void SetMsgLength(u16 w) { PutBe16(m_abyBuf + 10, w); }
    u16 GetMsgLength() const { return GetBe16(m_abyBuf + 10); }
    void SetErrorCode(u16 w) { PutBe16(m_abyBuf + 12, w); }
    u16 GetErrorCode() const { return GetBe16(m_abyBuf + 12); }
    const u8* GetContent() const { return m_abyBuf + kHeadSize; }
    u16 GetTotalLength() const;
    // Zeroes the content and copies min(length, 984) bytes; null or empty changes nothing.
    void SetContent(const void* pData, u16 wDataLength);
    const u8* GetBuffer() const { return m_abyBuf; }

    // Takes one received datagram; false (message unchanged) when it is shorter than the
    // head or its length field disagrees with its size.
    BOOL32 Parse(const u8* pbyData, size_t nSize);

private:
    u8 m_abyBuf[kMaxSize];
};

// The client index in an acknowledgement; false for a content of the wrong length.
BOOL32 ParseRegisterAck(const CLogMsg& cMsg, u16* pwClientIndex);
// The registration content for a program name (at most 108 bytes, zero-padded).
void BuildRegInfo(const char* pszUserName, tagTLogCSRegInfo* ptInfo);

enum class ELogRecv { kGot, kNothing, kError };

class CLogSocket {
public:
    static CLogSocket* Instance();

    void SetPort(u16 wStartPort, u16 wPortNum);
    // dwServIp in network byte order.  *pbCreated (when given) tells whether this call
    // opened the socket rather than finding it open.
    u16 Init(u32 dwServIp, u16 wServPort, BOOL32* pbCreated = nullptr);
    BOOL32 Send(u16 wEventId, const void* pContent, s32 nLength);
    // Waits at most the receive time-out (100 ms) for one datagram from the server.
    BOOL32 Recv(CLogMsg& cMsg, BOOL32 bBlock);
    ELogRecv Receive(CLogMsg& cMsg);
    BOOL32 SetBufSize(BOOL32 bRecvBuf, s32 nBufSize);
    BOOL32 Destroy();
    void Print();

    u16 GetSendPort() const { return m_wSendPort.load(); }
    // Datagrams dropped: from another host or port, malformed, or oversized.
    u32 GetRefusedCount() const { return m_dwRefused.load(); }

private:
    static constexpr u32 kCanary = 0x7A4C6F67;
    static constexpr int kRecvTimeoutMs = 100;

    CLogSocket() = default;

    std::mutex m_tLock;  // creation and release
    u32 m_dwCanary1 = 0;
    std::atomic<int> m_hSocket{-1};
    u32 m_dwCanary2 = 0;
    std::atomic<u32> m_dwServIp{0};  // network byte order
    std::atomic<u16> m_wServPort{0};
    std::atomic<u16> m_wStartPort{LOG_DEFAULT_START_PORT};
    std::atomic<u16> m_wPortNum{LOG_DEFAULT_PORT_NUM};
    std::atomic<u16> m_wSendPort{0};
    std::atomic<u16> m_wSendCount{0};
    std::atomic<u32> m_dwRefused{0};
    int m_nLastRecvErr = 0;  // receive thread only
};

BOOL32 LogBindPort(int hSock, u16 wStartPort, u16 wPortNum, u16* pwPortRet);

// Handles the server's messages on the receive thread.
class CLogMsgHandler {
public:
    static CLogMsgHandler* Instance();
    BOOL32 Init();
    void OnMessage(const CLogMsg& cMsg);
    void OnRegisterAckMsg(const CLogMsg& cMsg);
    void OnRegisterNackMsg(const CLogMsg& cMsg);
    void OnSpyCmdMsg(const CLogMsg& cMsg);
    BOOL32 Destroy() { return TRUE; }
};

struct tagLogThreadParam {
    SEMHANDLE hSemCreateThread;
    u32 dwParam;
    u64 lParam;
};
typedef tagLogThreadParam TLogThreadParam;

void* RecvThreadProc(void* pParam);

#endif
