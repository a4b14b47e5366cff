// The log manager: initialisation of configuration, socket, printer and receive thread,
// the registration state and the current file printer.
#ifndef LOGLIB_SOURCE_LOG_MGR_H
#define LOGLIB_SOURCE_LOG_MGR_H

#include <atomic>

#include "loglib/source/log_client_net.h"
#include "loglib/source/log_print.h"
#include "loglib/source/log_types.h"

// Init results beyond those of the configuration and the socket.
constexpr u16 LOG_INIT_PRINTER_FAILED = 7;
constexpr u16 LOG_INIT_SEM_FAILED = 8;
constexpr u16 LOG_INIT_THREAD_FAILED = 9;

class CZavLogMgr {
public:
    static CZavLogMgr* Instance();

    // pszCfgPath null means the client's default file.
    u16 Init(const char* pszCfgPath);
    BOOL32 InitPrinter();
    u16 InitRecvThread();

    // The two entries of the logging functions: LogPrint and LogDstPrint use the first,
    // LogPrintForAnalyze the second; each keeps its own registration cadence.
    void LogPrint(const TLogCSPrintData& tData) { Print(tData, m_awRecordCount[0]); }
    void LogPrintForAnalyze(const TLogCSPrintData& tData) { Print(tData, m_awRecordCount[1]); }
    void LogFlush();
    BOOL32 IsSendDirect() const { return m_pcFilePrinter.load() == CLogDirectPrint::Instance(); }

    void LogRegister();
    void RegistedNotify();

    bool IsRecvThreadRunning() const { return m_bRecvThreadRunning.load(); }
    void SetRecvThreadRunning(bool bRunning) { m_bRecvThreadRunning.store(bRunning); }

private:
    CZavLogMgr() = default;
    void Print(const TLogCSPrintData& tData, std::atomic<u16>& wCounter);
    void Release();

    // Read and replaced as one value: the receive thread switches it while others print.
    std::atomic<CLogPrintBase*> m_pcFilePrinter{nullptr};
    std::atomic<u8> m_byRegTimes{0};
    std::atomic<u16> m_awRecordCount[2] = {};
    SEMHANDLE m_hSemRecvThread = nullptr;
    TASKHANDLE m_hRecvTask = 0;
    TLogThreadParam m_tThreadParam{};
    std::atomic<bool> m_bRecvThreadRunning{false};
};

#endif
