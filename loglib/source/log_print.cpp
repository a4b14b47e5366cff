// Printers: one datagram per record (direct), a ring of packs flushed on demand
// (buffered), and the two local printers.
#include "loglib/source/log_print.h"

#include <stdio.h>

#include <algorithm>
#include <new>

#include "loglib/include/zavlog.h"
#include "loglib/source/log_client_net.h"
#include "loglib/source/log_configure.h"

namespace {

std::atomic<u64> s_qwLostRecords{0};
std::atomic<CLogBufferPrint*> s_pcBufferPrint{nullptr};
// Set by the sender task once it no longer touches its semaphores.
std::atomic<bool> s_bSendTaskEnded{false};

// The buffered printer hands what it still holds to the server when the process ends;
// the socket is never destroyed, so it is still there.
struct BufferPrintExitFlush {
    ~BufferPrintExitFlush() {
        if (CLogBufferPrint* pcPrinter = s_pcBufferPrint.load()) pcPrinter->Destroy();
    }
} s_tExitFlush;

// The record's text without the 16-character "[pid]:" prefix.
void WriteText(const TLogCSPrintData& tData, bool bConsole) {
    constexpr int kPrefix = 16;
    int nLength = tData.GetTextLength() - kPrefix;
    if (nLength <= 0) return;
    const char* pszText = tData.GetText() + kPrefix;
    if (bConsole) {
        InnerLog("%.*s", nLength, pszText);
    } else {
        printf("%.*s", nLength, pszText);
    }
}

}  // namespace

void LogCountLost(u64 qwRecords) { s_qwLostRecords.fetch_add(qwRecords); }
u64 LogLostCount() { return s_qwLostRecords.load(); }

// ---- base ----

BOOL32 CLogPrintBase::Init(s32 /*nParam*/) { return TRUE; }
BOOL32 CLogPrintBase::Destroy() {
    Flush();
    return TRUE;
}
void CLogPrintBase::Print(const TLogCSPrintData& /*tData*/) {}
void CLogPrintBase::Flush() {}

// ---- direct ----

CLogDirectPrint* CLogDirectPrint::Instance() {
    static CLogDirectPrint* s_pcInstance = new CLogDirectPrint;  // never destroyed
    return s_pcInstance;
}

BOOL32 CLogDirectPrint::Init(s32 /*nParam*/) { return CLogMsgHandler::Instance()->Init(); }

void CLogDirectPrint::Print(const TLogCSPrintData& tData) {
    if (!CLogSocket::Instance()->Send(LOG_C_S_PRINT_CMD, &tData, tData.GetTotalLength())) LogCountLost(1);
}

void CLogDirectPrint::Flush() { CLogSocket::Instance()->Send(LOG_C_S_FLUSH_CMD, nullptr, 0); }

// ---- buffered ----

CLogBufferPrint* CLogBufferPrint::Instance() {
    static CLogBufferPrint* s_pcInstance = [] {
        CLogBufferPrint* pcPrinter = new CLogBufferPrint;  // released by the exit flush
        s_pcBufferPrint.store(pcPrinter);
        return pcPrinter;
    }();
    return s_pcInstance;
}

CLogBufferPrint* CLogBufferPrint::Existing() { return s_pcBufferPrint.load(); }

BOOL32 CLogBufferPrint::Init(s32 nParam) {
    if (m_hSem == nullptr && !HuxSemBCreate(&m_hSem)) {
        m_hSem = nullptr;
        InnerLog("CLogBufferPrint Create m_hSemCreateTask failed\n");
        Destroy();
        return FALSE;
    }
    u32 dwSize = std::clamp(static_cast<u32>(nParam), MIN_CLIENT_BUFFER_SIZE, MAX_CLIENT_BUFFER_SIZE);
    if (dwSize != static_cast<u32>(nParam)) CLogCfgMgr::Instance()->SetBufferSize(dwSize);

    CAutoLock cLock(m_hSem);
    delete[] m_patPackLog;
    m_wWriteNo = 0;
    m_wPackNum = LogPackNumForSize(dwSize);
    m_patPackLog = new (std::nothrow) TLogPackLog[m_wPackNum];
    if (m_patPackLog == nullptr) {
        InnerLog("Create m_patPackLog failed\n");
        m_wPackNum = 0;
        return FALSE;
    }
    return TRUE;
}

void CLogBufferPrint::Print(const TLogCSPrintData& tData) {
    CAutoLock cLock(m_hSem);
    if (m_patPackLog == nullptr) {
        InnerLog("[Err], m_patPackLog is null\n");
        LogCountLost(1);
        return;
    }
    if (m_wWriteNo >= m_wPackNum) m_wWriteNo = 0;
    if (m_patPackLog[m_wWriteNo].GetFreeSize() < tData.GetTotalLength()) {
        // The ring overwrites its oldest pack.
        m_wWriteNo = static_cast<u16>((m_wWriteNo + 1) % m_wPackNum);
        LogCountLost(static_cast<u64>(std::max<s16>(m_patPackLog[m_wWriteNo].GetNum(), 0)));
        m_patPackLog[m_wWriteNo].Clear();
    }
    TLogPackLog& tPack = m_patPackLog[m_wWriteNo];
    if (!tPack.Add(tData)) {
        InnerLog("m_patPackLog[%d] Add tPrintData failed, Free size is %d, log size is %d\n", m_wWriteNo,
                     tPack.GetFreeSize(), tData.GetTotalLength());
        LogCountLost(1);
    }
}

s32 CLogBufferPrint::SendBufLog() {
    if (m_patPackLog == nullptr || m_wPackNum == 0) return 0;
    s32 nSent = 0;
    CLogSocket* pcSocket = CLogSocket::Instance();
    u16 wStart = static_cast<u16>((m_wWriteNo + 1) % m_wPackNum);
    for (u16 i = 0; i < m_wPackNum; ++i) {
        TLogPackLog& tPack = m_patPackLog[(wStart + i) % m_wPackNum];
        if (tPack.GetNum() == 0) continue;
        if (pcSocket->Send(LOG_C_S_PRINT_PACKEGE_CMD, &tPack, tPack.GetSize())) {
            nSent += tPack.GetSize();
        } else {
            LogCountLost(static_cast<u64>(std::max<s16>(tPack.GetNum(), 0)));
        }
        tPack.Clear();
    }
    return nSent;
}

void CLogBufferPrint::Flush() {
    CAutoLock cLock(m_hSem);
    SendBufLog();
    m_wWriteNo = 0;
    CLogSocket::Instance()->Send(LOG_C_S_FLUSH_CMD, nullptr, 0);
}

BOOL32 CLogBufferPrint::Destroy() {
    {
        CAutoLock cLock(m_hSem);
        SendBufLog();
        delete[] m_patPackLog;
        m_patPackLog = nullptr;
        m_wPackNum = 0;
    }
    StopSenderThread();
    return TRUE;
}

BOOL32 CLogBufferPrint::InitSenderThread() {
    if (m_hSendTask != 0) return LoadShared(g_bSendThreadOk) ? TRUE : FALSE;
    if (!HuxSemBCreate(&m_hSemSendReady)) {
        m_hSemSendReady = nullptr;
        return FALSE;
    }
    if (!HuxSemBCreate(&m_hSemSend)) {
        m_hSemSend = nullptr;
        DeleteSenderSems();
        return FALSE;
    }
    // Both start taken: the task gives the first once set up and waits on the second.
    HuxSemTake(m_hSemSendReady);
    HuxSemTake(m_hSemSend);
    m_tSendParam.hSemCreateThread = m_hSemSendReady;
    m_tSendParam.lParam = reinterpret_cast<uintptr_t>(m_hSemSend);
    s_bSendTaskEnded.store(false);
    m_hSendTask = HuxTaskCreate(SendThreadProc, "LogSenderThread", 80, 128 * 1024, &m_tSendParam, 0, nullptr);
    if (m_hSendTask == 0) {
        DeleteSenderSems();
        return FALSE;
    }
    HuxSemTake(m_hSemSendReady);
    if (LoadShared(g_bSendThreadOk)) return TRUE;
    StopSenderThread();  // it ends by itself after a failed set-up
    return FALSE;
}

void CLogBufferPrint::StopSenderThread() {
    if (m_hSendTask == 0) return;
    HuxSemGive(m_hSemSend);
    // Joins a task still running; one that has ended already is gone from the platform.
    HuxTaskTerminate(m_hSendTask);
    // A task that did not end in time still holds the semaphores: they are left to it
    // rather than freed under it.
    if (s_bSendTaskEnded.load()) {
        DeleteSenderSems();
    } else {
        m_hSemSendReady = m_hSemSend = nullptr;
    }
    m_hSendTask = 0;
}

void CLogBufferPrint::DeleteSenderSems() {
    if (m_hSemSend != nullptr) HuxSemDelete(m_hSemSend);
    if (m_hSemSendReady != nullptr) HuxSemDelete(m_hSemSendReady);
    m_hSemSendReady = m_hSemSend = nullptr;
}

void* SendThreadProc(void* pParam) {
    TLogThreadParam* ptParam = static_cast<TLogThreadParam*>(pParam);
    SEMHANDLE hSemSend = reinterpret_cast<SEMHANDLE>(static_cast<uintptr_t>(ptParam->lParam));
    CLogCfgMgr* pcCfg = CLogCfgMgr::Instance();
    CLogSocket* pcSocket = CLogSocket::Instance();
    BOOL32 bCreated = FALSE;
    BOOL32 bReady = pcSocket->Init(pcCfg->GetServerIp(), pcCfg->GetServerPort(), &bCreated) == LOG_SOCKET_OK;
    StoreShared(g_bSendThreadOk, bReady);
    HuxSemGive(ptParam->hSemCreateThread);
    if (bReady) HuxSemTake(hSemSend);
    s_bSendTaskEnded.store(true);
    // The library keeps the socket it set up itself; one opened only for this task closes.
    if (bCreated && !LoadShared(g_bLogLibInitOk)) pcSocket->Destroy();
    return nullptr;
}

// ---- local printers ----

CLogTelnetPrint* CLogTelnetPrint::Instance() {
    static CLogTelnetPrint* s_pcInstance = new CLogTelnetPrint;  // never destroyed
    return s_pcInstance;
}

void CLogTelnetPrint::Print(const TLogCSPrintData& tData) {
    if (tData.IsTelnetPrint()) WriteText(tData, true);
}

CLogSerialPrint* CLogSerialPrint::Instance() {
    static CLogSerialPrint* s_pcInstance = new CLogSerialPrint;  // never destroyed
    return s_pcInstance;
}

void CLogSerialPrint::Print(const TLogCSPrintData& tData) {
    if (tData.IsSerialPrint()) WriteText(tData, false);
}
