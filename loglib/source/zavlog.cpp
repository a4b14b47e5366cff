// Core of the log library: process-wide state, initialisation, the logging functions,
// record building, the module table and the statistics.
#include "loglib/include/zavlog.h"

#include <stdarg.h>
#include <stdio.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <mutex>

#include "common/source/syslog_client.h"
#include "loglib/source/log_core.h"
#include "loglib/source/log_mgr.h"
#include "loglib/source/log_print.h"

extern "C" {
// These exported flags start at zero; InitGlobalData resets them and sets their defaults, and
// LogInit or logenable starts that.
int32_t g_bLogEnabled = 0;
int32_t g_bLogLibInitOk = 0;
int32_t g_bZavLogLibExit = 0;
uint8_t g_byZavLogLevel = 0;
uint8_t g_byZavlogFileLevel = 0;
uint16_t g_wLogClientIndex = 0;
// Numbers each record sent to syslog; LogInit resets it to 0 and AdvanceLogNumber moves it on.
int32_t LOG_NUMBER = 0;
int32_t g_bRecvThreadOk = 0;
int32_t g_bSendThreadOk = 0;
// InitGlobalData deletes and recreates this semaphore on each call, so a repeated initialisation
// does not keep the previous one.
void* g_hLogSemThreadInitOk = nullptr;
const char* ZAVLOG_SRC_VER = "zavlog_v1.0.0.r4593";
}

namespace {

// "[pid]:" is six characters and the pid field is ten wide, so the prefix is exactly 16; snprintf
// given 17 bytes writes it and a terminator.
constexpr int kPrefixLength = 16;  // "[pid]:%-10d"
constexpr int kFormatBufferSize = 1024;
constexpr int kPrintTextLimit = 967;  // LogPrint: 966 characters
constexpr int kDstTextLimit = 255;    // LogDstPrint: 254 characters
// The 235 kept characters plus the ten characters of kCutEnding fill kMaxText, 245.
constexpr int kCutKeep = 235;
constexpr char kCutEnding[] = ".........\n";
constexpr u32 LOG_TIME_YEAR_BEGIN = 2000;
// Years are spaced 416 days apart and months 32 days apart, so each field has room for its largest
// value and never runs into the next.
constexpr u32 SEC_PER_YEAR = 35942400;
constexpr u32 SEC_PER_MON = 2764800;
constexpr u32 SEC_PER_DAY = 86400;
constexpr u32 SEC_PER_HOUR = 3600;
constexpr u32 SEC_PER_MIN = 60;
// AdvanceLogNumber goes from 999999999 to 1000000000 and only then back to 0, so a number has at
// most ten digits and fits achNumber.
constexpr s32 kMaxLogNumber = 999999999;

// Guards the module table and the statistics: every thread that logs updates them.
std::mutex s_tCoreLock;
std::mutex s_tInitLock;  // LogInit and logenable
// Destination mask of PrintFormatted; while it is 0, LogPrint and LogPrintForAnalyze do nothing.
std::atomic<u16> s_wDstFlag{0};
// Result of the last LogInit, shown by logstatus.
std::atomic<u16> s_wInitErr{0};
constexpr TLogModCtrl kFreeSlot{LOG_FREE_SLOT, LOG_DST_FILE, 0, 0, 0};

constexpr std::array<TLogModCtrl, LOG_MAX_MODULE> FreeSlots() {
    std::array<TLogModCtrl, LOG_MAX_MODULE> atSlots{};
    atSlots.fill(kFreeSlot);
    return atSlots;
}

// Guarded by s_tCoreLock and reset by InitGlobalData; only a successful LogInit sets its start
// time.
TLogStatis s_tStatis{};
// Free from load on: the module commands work before LogInit.
std::array<TLogModCtrl, LOG_MAX_MODULE> s_atLogCtrl = FreeSlots();

// With the core lock held.
int FindModPos(u16 wModule) {
    // Returns the slot already holding the module, else the first free slot, else -1. The whole
    // table is searched before a free slot is chosen, so a module never gets a second slot: module
    // 7 in slot 5 with slot 2 free gives 5.
    int nFree = -1;
    for (int i = 0; i < LOG_MAX_MODULE; ++i) {
        if (s_atLogCtrl[i].m_wModIndex == wModule) return i;
        if (nFree < 0 && s_atLogCtrl[i].m_wModIndex == LOG_FREE_SLOT) nFree = i;
    }
    return nFree;
}

// byLength is the stored length byte, at most 255, while nClaimed is the length before cutting,
// capped at 0xFFFF. For 966 formatted characters the size grows by 255 and the maximum becomes at
// least 982.
void CountRecord(u64* pqwNum, u64* pqwSize, u16* pwMax, u8 byLength, s32 nClaimed) {
    *pqwNum += 1;
    *pqwSize += byLength;
    *pwMax = static_cast<u16>(std::max<s64>(*pwMax, std::min<s64>(nClaimed, 0xFFFF)));
}

// compare_exchange_weak reloads nOld when it fails, so concurrent loggers each get a distinct
// number.
s32 AdvanceLogNumber() {
    std::atomic_ref<s32> tNumber(LOG_NUMBER);
    s32 nOld = tNumber.load();
    s32 nNew;
    do {
        nNew = nOld > kMaxLogNumber ? 0 : nOld + 1;
    } while (!tNumber.compare_exchange_weak(nOld, nNew));
    return nNew;
}

void PrintToScreen(const TLogCSPrintData& tData) {
    CLogSerialPrint::Instance()->Print(tData);
    CLogTelnetPrint::Instance()->Print(tData);
}

// LogPrint and LogPrintForAnalyze.
void PrintFormatted(u8 byLevel, u16 wModule, bool bAnalyze, const char* szFormat, va_list args) {
    // Unlike LogDstPrint, it does not require g_bLogLibInitOk.
    if (!LoadShared(g_bLogEnabled) || s_wDstFlag.load() == 0) return;
    // A record passes a threshold when its level is at most that threshold, so level 0 passes
    // both.
    bool bScreen = byLevel <= LoadShared(g_byZavLogLevel);
    bool bFile = byLevel <= LoadShared(g_byZavlogFileLevel);
    if (!bScreen && !bFile) return;
    char achText[kFormatBufferSize] = {};
    // vsnprintf stores at most 966 characters but returns the full length. BuildPrintData uses
    // that length for the length byte and the statistics, so 2000 formatted characters give
    // nLength 2000.
    s32 nLength = vsnprintf(achText, kPrintTextLimit, szFormat, args);
    if (nLength <= 0) return;

    std::string strMembers;
    if (bAnalyze) {
        // The record follows the text as the builder leaves it, without its leading blanks.
        nLength -= static_cast<s32>(strspn(achText, " "));
        strMembers = BuildAnalyzeData(achText);
    }
    TLogCSPrintData tData;
    BuildPrintData(byLevel, wModule, nLength, achText, &tData);
    if (bScreen) PrintToScreen(tData);
    if (!bFile) return;

    const char* pszName = GetModuleName(wModule);
    char achNumber[12];
    // Only records bound for the file take a number.
    snprintf(achNumber, sizeof achNumber, "%d", AdvanceLogNumber());
    CSyslogClient* pcSyslog = CSyslogClient::Instance();
    // Analysis records use facility LOG_LOCAL4 and plain ones use LOG_LOCAL3.
    int nPriority = LogSyslogPriority(byLevel) | (bAnalyze ? LOG_LOCAL4 : LOG_LOCAL3);
    if (bAnalyze) {
        if (pszName) {
            pcSyslog->Print(nPriority, "{\"number\":\"%s\", \"module\":\"%s\", %s}", achNumber, pszName,
                            strMembers.c_str());
        } else {
            pcSyslog->Print(nPriority, "{\"number\":\"%s\", %s}", achNumber, strMembers.c_str());
        }
        // Analysis records go to the manager's LogPrintForAnalyze instead of LogPrint.
        CZavLogMgr::Instance()->LogPrintForAnalyze(tData);
        return;
    }
    if (pszName) {
        pcSyslog->Print(nPriority, "no.%s %s %s", achNumber, pszName, achText);
    } else {
        pcSyslog->Print(nPriority, "no.%s %s", achNumber, achText);
    }
    CZavLogMgr::Instance()->LogPrint(tData);
}

}  // namespace

void InnerLogV(const char* format, va_list args) {
    char achText[2000];
    // Text beyond 1999 characters is cut, and a formatting error prints nothing.
    if (vsnprintf(achText, sizeof achText, format, args) >= 0) HuxPrintf(1, 0, "%s", achText);
}

void InnerLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    InnerLogV(format, args);
    va_end(args);
}

int LogSyslogPriority(u8 byLevel) {
    static constexpr int kPriorities[] = {LOG_ERR, LOG_WARNING, LOG_NOTICE, LOG_INFO, LOG_DEBUG};
    // Level 0 passes every threshold and is as urgent as an error; beyond the table is detail.
    if (byLevel == 0) return LOG_ERR;
    // Levels 1 to 5 index the table, so 2 gives LOG_WARNING; 6 and above give LOG_DEBUG.
    if (byLevel > std::size(kPriorities)) return LOG_DEBUG;
    return kPriorities[byLevel - 1];
}

u32 LogTimeOf(const THuxTimeInfo* ptTime) {
    // For 2001-01-01 00:00:00 the sum is 35942400 + 2764800 + 86400 = 38793600.
    if (ptTime == nullptr) return 0;
    return (static_cast<u32>(ptTime->m_wYear) - LOG_TIME_YEAR_BEGIN) * SEC_PER_YEAR + ptTime->m_wMonth * SEC_PER_MON +
           ptTime->m_wDay * SEC_PER_DAY + ptTime->m_wHour * SEC_PER_HOUR + ptTime->m_wMinute * SEC_PER_MIN +
           ptTime->m_wSecond;
}

void BuildPrintData(u8 byLevel, u16 wModule, s32 nLength, const char* pszText, TLogCSPrintData* ptData) {
    // Clearing zeroes every byte the text does not fill.
    ptData->Clear();
    THuxTimeInfo tNow;
    // When the clock cannot be read, the time stays 0.
    ptData->SetTime(HuxGetTimeInfo(&tNow) ? LogTimeOf(&tNow) : 0);
    ptData->SetClientIndex(LoadShared(g_wLogClientIndex));
    ptData->SetModule(wModule);
    ptData->SetLevel(byLevel);
    // The module's destination replaces this below once a slot is found, so this mask stays only
    // when the table is full.
    ptData->m_byDstFlag = static_cast<u8>(1 | s_wDstFlag.load());

    // The composed text lives with the call; its zero tail covers a claimed length
    // longer than what the formatter could store.
    char achComposed[kPrefixLength + kFormatBufferSize + 1] = {};
    snprintf(achComposed, kPrefixLength + 1, "[pid]:%-10d", static_cast<int>(getpid()));
    // Both callers here pass a zero-filled 1024-byte buffer, so strnlen stops at its terminator.
    size_t nText = strnlen(pszText, kFormatBufferSize);
    memcpy(achComposed + kPrefixLength, pszText, nText);
    // The sum is widened to 64 bits so adding the prefix cannot overflow.
    s64 qwClaimed = static_cast<s64>(nLength) + kPrefixLength;
    u8* pbyData = ptData->m_achLogData;
    // "hello\n" claims 6 + 16 = 22, giving length byte 32 and 34 bytes on the wire. Longer texts
    // get length 255: the first 235 characters and the cut ending.
    if (qwClaimed <= TLogCSPrintData::kMaxText) {
        pbyData[0] = static_cast<u8>(qwClaimed + TLogCSPrintData::kHeaderLength);
        memcpy(pbyData + TLogCSPrintData::kHeaderLength, achComposed, static_cast<size_t>(qwClaimed));
    } else {
        pbyData[0] = 255;
        memcpy(pbyData + TLogCSPrintData::kHeaderLength, achComposed, kCutKeep);
        memcpy(pbyData + TLogCSPrintData::kHeaderLength + kCutKeep, kCutEnding, sizeof kCutEnding - 1);
    }
    s32 nClaimed = static_cast<s32>(std::min<s64>(qwClaimed, INT32_MAX));

    bool bFull = false;
    {
        // Global statistics are counted first, then the module's slot, which is claimed when the
        // module is new.
        std::lock_guard<std::mutex> guard(s_tCoreLock);
        CountRecord(&s_tStatis.m_qwCommNum, &s_tStatis.m_qwTotalSize, &s_tStatis.m_wMaxLogLength, pbyData[0], nClaimed);
        int nSlot = FindModPos(wModule);
        if (nSlot < 0) {
            bFull = true;
        } else {
            TLogModCtrl& tSlot = s_atLogCtrl[nSlot];
            tSlot.m_wModIndex = wModule;
            ptData->m_byDstFlag = tSlot.m_byPrintDst;
            CountRecord(&tSlot.m_qwTotalNum, &tSlot.m_qwTotalSize, &tSlot.m_wMaxLogLength, pbyData[0], nClaimed);
        }
    }
    // The message is printed after the lock is released, so console output does not hold up other
    // logging threads.
    if (bFull) InnerLog("[zavlog] s_atLogCtrl is full\n");
}

// Claims a slot for the module even when only resetting. kEnableTelnet adds the telnet bit to the
// slot's destination, and kReset leaves only LOG_DST_FILE. It returns false only when every slot
// belongs to another module.
bool LogSetModuleDst(u16 wModule, EModDst eChange) {
    {
        std::lock_guard<std::mutex> guard(s_tCoreLock);
        int nSlot = FindModPos(wModule);
        if (nSlot >= 0) {
            TLogModCtrl& tSlot = s_atLogCtrl[nSlot];
            tSlot.m_wModIndex = wModule;
            if (eChange == EModDst::kEnableTelnet) tSlot.m_byPrintDst = static_cast<u8>(tSlot.m_byPrintDst | LOG_DST_TELNET);
            if (eChange == EModDst::kReset) tSlot.m_byPrintDst = LOG_DST_FILE;
            return true;
        }
    }
    InnerLog("[zavlog] s_atLogCtrl is full\n");
    return false;
}

// Everything is copied under the lock, so the displays can print without holding it.
void LogCoreSnapshot(TLogCoreSnapshot* ptSnapshot) {
    std::lock_guard<std::mutex> guard(s_tCoreLock);
    ptSnapshot->tStatis = s_tStatis;
    std::copy(s_atLogCtrl.begin(), s_atLogCtrl.end(), ptSnapshot->atModCtrl);
    ptSnapshot->wDstFlag = s_wDstFlag.load();
    ptSnapshot->wInitErr = s_wInitErr.load();
}

// No masking is done here; logsetdst keeps only the three destination bits.
void LogSetDstFlag(u16 wDstFlag) { s_wDstFlag.store(wDstFlag); }
u16 LogGetDstFlag() { return s_wDstFlag.load(); }

// Clears the enable and init flags while state is reset, then enables logging with screen
// threshold 4, file threshold 3 and file destination. It returns FALSE only when the semaphore
// cannot be created, and by then g_bLogEnabled is already 1.
BOOL32 InitGlobalData() {
    StoreShared(g_wLogClientIndex, u16{0});
    StoreShared(g_bLogLibInitOk, 0);
    StoreShared(g_bZavLogLibExit, 0);
    StoreShared(g_bLogEnabled, 0);
    s_wInitErr.store(0);
    logsetlvl(4, 3);
    if (g_hLogSemThreadInitOk != nullptr) {
        HuxSemDelete(g_hLogSemThreadInitOk);
        g_hLogSemThreadInitOk = nullptr;
    }
    {
        // Free slots from the start: a record built meanwhile must not claim a zeroed slot.
        std::lock_guard<std::mutex> guard(s_tCoreLock);
        s_tStatis = TLogStatis{};
        s_atLogCtrl = FreeSlots();
    }
    // Each call registers the console commands again.
    RegisterApiFunc();
    StoreShared(g_bLogEnabled, 1);
    StoreShared(g_bRecvThreadOk, 0);
    StoreShared(g_bSendThreadOk, 0);
    s_wDstFlag.store(LOG_DST_FILE);
    StoreShared(g_byZavlogFileLevel, u8{3});
    StoreShared(g_byZavLogLevel, u8{4});
    if (!HuxSemBCreate(&g_hLogSemThreadInitOk)) {
        g_hLogSemThreadInitOk = nullptr;
        InnerLog("Create g_hSemThreadInitOk failed\n");
        return FALSE;
    }
    return TRUE;
}

// ---- exported ----

extern "C" uint16_t LogInit(const char* pszCfgFileFullPath) {
    // This is the same lock as logenable, so the two never initialise at once.
    std::lock_guard<std::mutex> guard(s_tInitLock);
    // A call after a successful one returns 0 and changes nothing.
    if (LoadShared(g_bLogLibInitOk)) {
        puts("zavlog.lib Has been init success");
        return 0;
    }
    if (!InitGlobalData()) {
        puts("InitGlobalData failed");
        s_wInitErr.store(1);
        return 1;
    }
    // A nonzero manager result is returned and kept for logstatus; the steps below run either way.
    u16 wResult = CZavLogMgr::Instance()->Init(pszCfgFileFullPath);
    s_wInitErr.store(wResult);
    if (wResult == 0) {
        THuxTimeInfo tNow{};
        HuxGetTimeInfo(&tNow);
        std::lock_guard<std::mutex> core(s_tCoreLock);
        s_tStatis.m_tStartTime = tNow;
    }
    // Gives MID_PUB_ALWAYS the telnet destination even when initialisation failed.
    logenablemod(MID_PUB_ALWAYS);
    CSyslogClient::Instance()->Open(nullptr, LOG_PID, LOG_LOCAL3);
    StoreShared(LOG_NUMBER, 0);
    return wResult;
}

// Only raises the exit flag; nothing is released here.
extern "C" void LogQuit(void) { StoreShared(g_bZavLogLibExit, 1); }

extern "C" void LogPrint(uint8_t byLevel, uint16_t wModule, const char* szFormat, ...) {
    va_list args;
    va_start(args, szFormat);
    PrintFormatted(byLevel, wModule, false, szFormat, args);
    va_end(args);
}

extern "C" void LogPrintForAnalyze(uint8_t byLevel, uint16_t wModule, const char* szFormat, ...) {
    va_list args;
    va_start(args, szFormat);
    PrintFormatted(byLevel, wModule, true, szFormat, args);
    va_end(args);
}

// Text is cut at 254 characters. The record is built and counted even when neither threshold
// passes. byDst is added after the module's destination has been applied.
void LogDstPrint(uint8_t byLevel, uint16_t wModule, uint8_t byDst, const char* szFormat, ...) {
    if (!LoadShared(g_bLogLibInitOk) || !LoadShared(g_bLogEnabled)) return;
    char achText[kFormatBufferSize] = {};
    va_list args;
    va_start(args, szFormat);
    s32 nLength = vsnprintf(achText, kDstTextLimit, szFormat, args);
    va_end(args);
    if (nLength <= 0) return;
    TLogCSPrintData tData;
    BuildPrintData(byLevel, wModule, nLength, achText, &tData);
    tData.m_byDstFlag = static_cast<u8>(tData.m_byDstFlag | byDst);
    if (byLevel <= LoadShared(g_byZavLogLevel)) PrintToScreen(tData);
    if (byLevel <= LoadShared(g_byZavlogFileLevel)) CZavLogMgr::Instance()->LogPrint(tData);
}

// Returns at once when both flags are set. Otherwise it initialises with no configuration path and
// ignores the results. It ends enabled only when g_bLogLibInitOk has become nonzero.
extern "C" void logenable(void) {
    std::lock_guard<std::mutex> guard(s_tInitLock);
    if (LoadShared(g_bLogEnabled) && LoadShared(g_bLogLibInitOk)) return;
    if (!LoadShared(g_bLogLibInitOk)) {
        InitGlobalData();
        CZavLogMgr::Instance()->Init(nullptr);
    }
    StoreShared(g_bLogEnabled, LoadShared(g_bLogLibInitOk));
}
