// Operator commands of the log library: switches, thresholds, destinations, module
// filters, flush, and the state, statistics, module and version displays.
#include <errno.h>

#include <algorithm>

#include "loglib/include/zavlog.h"
#include "loglib/source/log_client_net.h"
#include "loglib/source/log_configure.h"
#include "loglib/source/log_core.h"
#include "loglib/source/log_mgr.h"

namespace {

constexpr const char* kLibVersion = "zavlog.lib.1.8.20141216";
// Separator lines around the header of the logstatis table.
constexpr const char* kRule = "---------------------------------------------------------------\n";

// The console calls every handler with ten arguments; each command takes what it needs.
#define LOG_CMD(body)                                                                                  \
    +[]([[maybe_unused]] intptr_t a0, [[maybe_unused]] intptr_t a1, intptr_t, intptr_t, intptr_t, intptr_t, \
        intptr_t, intptr_t, intptr_t, intptr_t) -> intptr_t {                                          \
        body;                                                                                          \
        return 0;                                                                                      \
    }

// One console command: name, handler and help text, as passed to HuxRegCommand.
struct TLogCommand {
    const char* pszName;
    HuxCmdFunc pfHandler;
    const char* pszHelp;
};

// The leading + in LOG_CMD turns each captureless lambda into a plain function pointer. Arguments
// are narrowed by static_cast, so logsetlvl given 260 sees 4.
const TLogCommand kCommands[] = {
    {"logflush", LOG_CMD(logflush()), "Flush buf to file"},
    {"logenable", LOG_CMD(logenable()), "Enable zavlog print"},
    {"logdisable", LOG_CMD(logdisable()), "Disable zavlog print"},
    {"logsetlvl", LOG_CMD(logsetlvl(static_cast<u8>(a0), static_cast<u8>(a1))), "Set log Level"},
    {"logshowmod", LOG_CMD(logshowmod()), "Show Module id"},
    {"logdisablemod", LOG_CMD(logdisablemod(static_cast<u16>(a0))), "Disable module to print"},
    {"logenablemod", LOG_CMD(logenablemod(static_cast<u16>(a0))), "Enable module to print"},
    {"logsetdst", LOG_CMD(logsetdst(static_cast<u8>(a0))), "Set Log print device"},
    {"loghelp", LOG_CMD(loghelp()), "zavlog help"},
    {"logstatus", LOG_CMD(logstatus()), "show the status of zavlog"},
    {"logstatis", LOG_CMD(logstatis()), "statis of log print"},
    {"logver", LOG_CMD(logver()), "show the version of zavlog.lib"},
};

// The year takes four columns and every other field is zero-padded to two digits.
void PrintTime(const char* pszLabel, const THuxTimeInfo& tTime) {
    InnerLog("%s%4d/%02d/%02d %02d:%02d:%02d\n", pszLabel, tTime.m_wYear, tTime.m_wMonth, tTime.m_wDay,
                 tTime.m_wHour, tTime.m_wMinute, tTime.m_wSecond);
}

// Lists the levels that pass the screen threshold: 3 prints Error, Warn and KeyStatus, and any
// value above 3 adds Detail. The value is 0 only before InitGlobalData runs, since logsetlvl turns
// 0 into 1.
void PrintLevelMarks(u8 byLevel) {
    if (byLevel == 0) {
        InnerLog(", Print Forbidden\n");
        return;
    }
    InnerLog(", | [Error]");
    if (byLevel > 1) InnerLog(", | [Warn]");
    if (byLevel > 2) InnerLog(", | [KeyStatus]");
    if (byLevel > 3) {
        InnerLog(", | [Detail]");
        InnerLog(" |, All can Print\n");
    } else {
        InnerLog(" |\n");
    }
}

// Each set bit prints its own label, so several labels can appear; an empty mask prints [None].
void PrintDestinations(u16 wDst) {
    if (wDst == 0) InnerLog("[None]  ");
    if (wDst & LOG_DST_FILE) InnerLog("[File]  ");
    if (wDst & LOG_DST_TELNET) InnerLog("[Telnet]  ");
    if (wDst & LOG_DST_SERIAL) InnerLog("[Serial]  ");
}

}  // namespace

// Each call registers all twelve commands anew.
void RegisterApiFunc() {
    for (const TLogCommand& tCommand : kCommands) {
        HuxRegCommand(tCommand.pszName, reinterpret_cast<void*>(tCommand.pfHandler), tCommand.pszHelp);
    }
}

extern "C" {

// Flushes only when the library is initialised and enabled; otherwise it does nothing.
void logflush(void) {
    if (LoadShared(g_bLogLibInitOk) && LoadShared(g_bLogEnabled)) CZavLogMgr::Instance()->LogFlush();
}

// Only clears the switch. Once initialisation has succeeded, logenable restores it without
// initialising again.
void logdisable(void) { StoreShared(g_bLogEnabled, 0); }

// The screen level is capped at 4 and 0 becomes 1; a file level outside 1 to 4 keeps the old one.
// (0, 9) gives screen 1 and an unchanged file level; (7, 2) gives 4 and 2.
void logsetlvl(uint8_t byScreenLevel, uint8_t byFileLevel) {
    u8 byScreen = std::min<u8>(byScreenLevel, 4);
    StoreShared(g_byZavLogLevel, byScreen == 0 ? u8{1} : byScreen);
    if (byFileLevel >= 1 && byFileLevel <= 4) StoreShared(g_byZavlogFileLevel, byFileLevel);
}

// Bits other than file, serial and telnet are dropped; a result of 0 stops LogPrint and
// LogPrintForAnalyze.
void logsetdst(uint8_t byDst) { LogSetDstFlag(byDst & (LOG_DST_FILE | LOG_DST_SERIAL | LOG_DST_TELNET)); }

// Adds the telnet destination to the module's slot, claiming a slot if needed.
void logenablemod(uint16_t wModule) { LogSetModuleDst(wModule, EModDst::kEnableTelnet); }

// Resets the module to the file destination only; the slot stays taken.
void logdisablemod(uint16_t wModule) { LogSetModuleDst(wModule, EModDst::kReset); }

// Walks the module name table, not the slots, so unnamed modules are not listed. A row is marked
// Enabled when a slot with that id has the telnet bit.
void logshowmod(void) {
    TLogCoreSnapshot tSnap;
    LogCoreSnapshot(&tSnap);
    for (int nRow = 0; nRow < GetModuleTableSize(); ++nRow) {
        u16 wModule;
        const char* pszName;
        GetModuleTableRow(nRow, &wModule, &pszName);
        bool bEnabled = std::any_of(std::begin(tSnap.atModCtrl), std::end(tSnap.atModCtrl), [wModule](const TLogModCtrl& t) {
            return t.m_wModIndex == wModule && (t.m_byPrintDst & LOG_DST_TELNET);
        });
        InnerLog("%-32s = %5d%s\n", pszName, wModule, bEnabled ? "        Enabled" : "");
    }
}

// The compile time comes from __TIME__ and __DATE__ of this unit.
void logver(void) { InnerLog("Module Ver: %s  Compile Time: %s, %s\n", kLibVersion, __TIME__, __DATE__); }

void loghelp(void) {
    InnerLog("\n================================= ZavLog ===============================\n");
    logver();
    InnerLog("ZavLog help:\n");
    InnerLog("1. %-20s: Flush all buffer data to file\n", "logflush");
    InnerLog("2. %-20s: Enable zavlog lib\n", "logenable");
    InnerLog("3. %-20s: Disable zavlog lib\n", "logdisable");
    InnerLog("4. %-20s: Show the status of ZavLogLib\n", "logstatus");
    InnerLog("5. %-20s: Show the statis of print\n", "logstatis");
    InnerLog("6. %-20s: Show all index of module\n", "logshowmod");
    InnerLog("7. %-32s : %s\n", "logdisablemod(wModuleId)", "Disable print of module");
    InnerLog("8. %-32s : %s\n", "logenablemod(wModuleId)", "Enable print of module");
    InnerLog("9. %-32s : %s\n", "logsetlvl( byLevel )", "Set Log output level");
    InnerLog("9. %-32s : %s\n", "logsetdst(byDst)", "set print destination");
    InnerLog("\tbyDst : 1, to file; 2, to serial; 4, to telnet. support '|' operator\n");
}

void logstatus(void) {
    // errno is saved first because the calls below may change it.
    int nErrno = errno;
    TLogCoreSnapshot tSnap;
    LogCoreSnapshot(&tSnap);
    CZavLogMgr* pcMgr = CZavLogMgr::Instance();
    // Both the registration text and the send method follow this one value.
    bool bDirect = pcMgr->IsSendDirect();
    const char* pszUser = CLogCfgMgr::Instance()->GetUserName();
    u8 byScreen = LoadShared(g_byZavLogLevel);

    InnerLog("================================= ZavLog ===============================\n");
    PrintTime("\nStartTime : ", tSnap.tStatis.m_tStartTime);
    InnerLog("\n%-24s : %d, Err = %u\n", "g_bLogLibInitOk", LoadShared(g_bLogLibInitOk), tSnap.wInitErr);
    InnerLog("%-24s : %d\n", "g_bLogEnabled", LoadShared(g_bLogEnabled));
    InnerLog("%-24s : %s\n", "Client Name", pszUser ? pszUser : "");
    InnerLog("%-24s : %d", "Log Level(Out to Telnet)", byScreen);
    PrintLevelMarks(byScreen);
    InnerLog("%-24s : %d\n", "Log Level(Out to File)", LoadShared(g_byZavlogFileLevel));
    InnerLog("%-24s : %d, %s\n", "g_wLogClientIndex", LoadShared(g_wLogClientIndex),
                 bDirect ? "Registered" : "Not Registered");
    InnerLog("%-24s : ", "Log Destination");
    PrintDestinations(tSnap.wDstFlag);
    InnerLog("\n%-24s : %s\n", "Log Send Method", bDirect ? "Direct" : "Buffer");
    InnerLog("%-24s : %llu\n", "Lost Records", static_cast<unsigned long long>(LogLostCount()));
    InnerLog("%-24s : %u\n", "Refused Datagrams", CLogSocket::Instance()->GetRefusedCount());
    CLogCfgMgr::Instance()->PrintPath();
    CLogSocket::Instance()->Print();
    InnerLog("current errno:%d ( 0 is OK)\n", nErrno);
}

// Works from one snapshot, so module rows and totals agree. Free slots are skipped and unnamed
// modules show as MODULE_<id>.
void logstatis(void) {
    TLogCoreSnapshot tSnap;
    LogCoreSnapshot(&tSnap);
    THuxTimeInfo tNow{};
    HuxGetTimeInfo(&tNow);
    PrintTime("Start   Time : ", tSnap.tStatis.m_tStartTime);
    PrintTime("Current Time : ", tNow);
    InnerLog("%s", kRule);
    InnerLog("       MODULE           TOTAL NUM      TOTAL SIZE    MAX LENGTH\n");
    InnerLog("%s", kRule);
    for (const TLogModCtrl& tSlot : tSnap.atModCtrl) {
        if (tSlot.m_wModIndex == LOG_FREE_SLOT) continue;
        char achName[32];
        const char* pszName = GetModuleName(tSlot.m_wModIndex);
        if (pszName == nullptr) {
            snprintf(achName, sizeof achName, "MODULE_%u", tSlot.m_wModIndex);
            pszName = achName;
        }
        InnerLog("%-20s %12lld %15lld %13d\n", pszName, static_cast<long long>(tSlot.m_qwTotalNum),
                     static_cast<long long>(tSlot.m_qwTotalSize), tSlot.m_wMaxLogLength);
    }
    InnerLog("%s", kRule);
    InnerLog("TOTAL PRINT : %15lld\nTOTAL SIZE  : %15lld\nMAX LENGTH  : %15u\n",
                 static_cast<long long>(tSnap.tStatis.m_qwCommNum), static_cast<long long>(tSnap.tStatis.m_qwTotalSize),
                 tSnap.tStatis.m_wMaxLogLength);
    InnerLog("LOST RECORDS: %15llu\n", static_cast<unsigned long long>(LogLostCount()));
}

// Passes the port range to the socket, then prints the socket's state.
void logsetport(uint16_t wStartPort, uint16_t wPortNum) {
    CLogSocket* pcSocket = CLogSocket::Instance();
    pcSocket->SetPort(wStartPort, wPortNum);
    pcSocket->Print();
}

// Type 0 prints nParam records at level 2 for module 16, counting down, and nParam of 0 or less
// prints none. Type 1 calls the manager's LogRegister, type 2 flushes, and other types do nothing.
void logtest(uint8_t byType, int32_t nParam) {
    switch (byType) {
        case 0:
            for (int32_t i = nParam; i > 0; --i) LogPrint(2, 16, "LogTest times.%d\n", i);
            break;
        case 1: CZavLogMgr::Instance()->LogRegister(); break;
        case 2: logflush(); break;
        default: break;
    }
}

}  // extern "C"
