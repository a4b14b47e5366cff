// The log manager: brings configuration, socket, printer and receive thread up in order
// and takes them down in reverse on failure; keeps the registration state.
#include "loglib/source/log_mgr.h"

#include <stdio.h>

#include "loglib/include/zavlog.h"
#include "loglib/source/log_configure.h"

CZavLogMgr* CZavLogMgr::Instance() {
    static CZavLogMgr* s_pcInstance = new CZavLogMgr;  // never destroyed: the receive thread may outlive main
    return s_pcInstance;
}

u16 CZavLogMgr::Init(const char* pszCfgPath) {
    // A second call after a full start changes nothing and answers 0.
    if (LoadShared(g_bLogLibInitOk)) return 0;
    // Reset so the next RegistedNotify switches the printer again.
    m_byRegTimes.store(0);
    // Each stage sets the cause before it runs, so the message names the stage that failed.
    const char* pszCause = "CLogCfgMgr init failed";
    CLogCfgMgr* pcCfg = CLogCfgMgr::Instance();
    // FALSE skips the server's copy of its shipped file.
    u16 wCode = pcCfg->Init(pszCfgPath ? pszCfgPath : LOG_CLIENT_CFG_PATH, LOG_CLIENT_SECTION, FALSE);
    if (wCode == 0) {
        pszCause = "CLogSocket init failed";
        wCode = CLogSocket::Instance()->Init(pcCfg->GetServerIp(), pcCfg->GetServerPort());
    }
    if (wCode == 0) {
        pszCause = "Printer init failed";
        wCode = InitPrinter() ? 0 : LOG_INIT_PRINTER_FAILED;
    }
    if (wCode == 0) {
        // Registration is sent before the receive thread starts.
        LogRegister();
        pszCause = "RecvThread init failed";
        wCode = InitRecvThread();
    }
    if (wCode == 0) {
        // Set last: Print drops every record until all four stages are up.
        StoreShared(g_bLogLibInitOk, 1);
        return 0;
    }
    // Any failing stage tears down the whole set, stages that never ran included.
    Release();
    puts(pszCause);
    return wCode;
}

void CZavLogMgr::Release() {
    StoreShared(g_bZavLogLibExit, 1);
    if (m_hSemRecvThread) HuxSemGive(m_hSemRecvThread);
    if (m_hRecvTask != 0) {
        HuxTaskTerminate(m_hRecvTask);
        m_hRecvTask = 0;
    }
    if (CLogPrintBase* pcPrinter = m_pcFilePrinter.load()) pcPrinter->Destroy();
    CLogSocket::Instance()->Destroy();
}

BOOL32 CZavLogMgr::InitPrinter() {
    // The old printer is taken out before it is flushed and destroyed, so Print no longer finds
    // it.
    if (CLogPrintBase* pcOld = m_pcFilePrinter.exchange(nullptr)) {
        pcOld->Flush();
        pcOld->Destroy();
    }
    CLogPrintBase* pcPrinter = LoadShared(g_wLogClientIndex) != 0 ? static_cast<CLogPrintBase*>(CLogDirectPrint::Instance())
                                                                  : static_cast<CLogPrintBase*>(CLogBufferPrint::Instance());
    m_pcFilePrinter.store(pcPrinter);
    // The buffered printer clamps the size to 8192..65536 and writes a clamped value back.
    return pcPrinter->Init(static_cast<s32>(CLogCfgMgr::Instance()->GetBufferSize()));
}

void CZavLogMgr::Print(const TLogCSPrintData& tData, std::atomic<u16>& wCounter) {
    if (!LoadShared(g_bLogLibInitOk)) return;
    CLogPrintBase* pcPrinter = m_pcFilePrinter.load();
    if (pcPrinter != CLogDirectPrint::Instance()) {
        // Counts only while not printing directly; every fifth record (5, 10, 15…) registers
        // again. The u16 count wrapping from 65535 to 0 also registers.
        u16 wCount = static_cast<u16>(wCounter.fetch_add(1) + 1);
        if (wCount % 5 == 0) LogRegister();
    }
    if (pcPrinter == nullptr) {
        InnerLog("[error]m_pcFilePrinter is null\n");
        return;
    }
    pcPrinter->Print(tData);
}

void CZavLogMgr::LogFlush() {
    if (CLogPrintBase* pcPrinter = m_pcFilePrinter.load()) pcPrinter->Flush();
}

void CZavLogMgr::LogRegister() {
    const char* pszName = CLogCfgMgr::Instance()->GetUserName();
    if (pszName == nullptr) {
        InnerLog("[CZavLogMgr::LogRegister]GetUserName failed\n");
        puts("[CZavLogMgr::LogRegister]GetUserName failed");
        return;
    }
    tagTLogCSRegInfo tInfo;
    BuildRegInfo(pszName, &tInfo);
    CLogSocket::Instance()->Send(LOG_C_S_REGISTER_REQ, &tInfo, sizeof tInfo);
}

void CZavLogMgr::RegistedNotify() {
    // Only the first call after Init switches; later ones return at once.
    if (m_byRegTimes.load() != 0) return;
    if (CLogPrintBase* pcOld = m_pcFilePrinter.load()) {
        pcOld->Flush();
        pcOld->Destroy();
    }
    InnerLog("Auto changed print file method from buffer print to direct print\n");
    CLogDirectPrint* pcDirect = CLogDirectPrint::Instance();
    m_pcFilePrinter.store(pcDirect);
    pcDirect->Init(0);
    m_byRegTimes.fetch_add(1);
}

u16 CZavLogMgr::InitRecvThread() {
    if (m_hSemRecvThread == nullptr && !HuxSemBCreate(&m_hSemRecvThread)) {
        m_hSemRecvThread = nullptr;
        return LOG_INIT_SEM_FAILED;
    }
    // Taken here so the take after the task is created waits for the thread.
    HuxSemTake(m_hSemRecvThread);
    m_tThreadParam.hSemCreateThread = m_hSemRecvThread;
    m_hRecvTask = HuxTaskCreate(RecvThreadProc, "LogReceiverThread", 80, 128 * 1024, &m_tThreadParam, 0, nullptr);
    if (m_hRecvTask == 0) {
        HuxSemGive(m_hSemRecvThread);
        return LOG_INIT_THREAD_FAILED;
    }
    // The thread gives the semaphore once it has set itself up, whether or not it succeeded.
    HuxSemTake(m_hSemRecvThread);
    // Given back so the semaphore is left free.
    HuxSemGive(m_hSemRecvThread);
    // The thread reports its set-up result through g_bRecvThreadOk.
    return LoadShared(g_bRecvThreadOk) ? 0 : LOG_INIT_THREAD_FAILED;
}
