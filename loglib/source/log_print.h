// Printers of finished print records: the direct and the buffered printer towards the
// log server, the telnet printer (platform console) and the serial printer (standard
// output).
#ifndef LOGLIB_SOURCE_LOG_PRINT_H
#define LOGLIB_SOURCE_LOG_PRINT_H

#include <atomic>

#include "loglib/source/log_client_net.h"
#include "loglib/source/log_types.h"

// Takes a binary semaphore for the lifetime of the object.
class CAutoLock {
public:
    explicit CAutoLock(SEMHANDLE hSem) : m_hSem(hSem) {
        if (m_hSem) HuxSemTake(m_hSem);
    }
    ~CAutoLock() {
        if (m_hSem) HuxSemGive(m_hSem);
    }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

private:
    SEMHANDLE m_hSem;
};

class CLogPrintBase {
public:
    virtual BOOL32 Init(s32 nParam);
    virtual BOOL32 Destroy();
    virtual void Print(const TLogCSPrintData& tData);
    virtual void Flush();

protected:
    ~CLogPrintBase() = default;  // process-wide objects, never deleted through the base
};

class CLogDirectPrint : public CLogPrintBase {
public:
    static CLogDirectPrint* Instance();
    BOOL32 Init(s32 nParam) override;
    void Print(const TLogCSPrintData& tData) override;
    void Flush() override;
};

class CLogBufferPrint : public CLogPrintBase {
public:
    static CLogBufferPrint* Instance();
    // The instance when one was created, else null.
    static CLogBufferPrint* Existing();
    BOOL32 Init(s32 nParam) override;
    BOOL32 Destroy() override;
    void Print(const TLogCSPrintData& tData) override;
    void Flush() override;
    // Sends every non-empty pack as 1009, oldest first, and clears it; the bytes sent.
    s32 SendBufLog();
    // Starts the sender task "LogSenderThread" and waits for its report: whether it set
    // up the socket (g_bSendThreadOk).  The library itself never starts it.  Start and
    // stop are called from one thread.
    BOOL32 InitSenderThread();
    // Gives the send semaphore, on which the task waits once, and joins the task.
    void StopSenderThread();

    u16 GetPackNum() const { return m_wPackNum; }

private:
    CLogBufferPrint() = default;
    void DeleteSenderSems();

    TASKHANDLE m_hSendTask = 0;
    SEMHANDLE m_hSemSend = nullptr;       // the sender task waits on it once
    SEMHANDLE m_hSemSendReady = nullptr;  // the sender task gives it once set up
    TLogThreadParam m_tSendParam{};
    SEMHANDLE m_hSem = nullptr;
    u16 m_wWriteNo = 0;
    u16 m_wPackNum = 0;
    TLogPackLog* m_patPackLog = nullptr;
};

// Body of the sender task: sets up the socket, reports, waits once on the send semaphore
// (carried in lParam) and ends.  A socket it opened while the library was not
// initialised goes with it.
void* SendThreadProc(void* pParam);

class CLogTelnetPrint {
public:
    static CLogTelnetPrint* Instance();
    virtual void Print(const TLogCSPrintData& tData);

protected:
    ~CLogTelnetPrint() = default;
};

class CLogSerialPrint {
public:
    static CLogSerialPrint* Instance();
    virtual void Print(const TLogCSPrintData& tData);

protected:
    ~CLogSerialPrint() = default;
};

// Pack count for a buffer of the given size (already clamped).
inline u16 LogPackNumForSize(u32 dwSize) { return static_cast<u16>((dwSize / 8) / 123); }

// Records lost towards the log server: overwritten in the ring, refused by a failed
// send, or arriving at a released buffered printer.
void LogCountLost(u64 qwRecords);
u64 LogLostCount();

#endif
