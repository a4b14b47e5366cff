// The core of the log library as its other units and the operator commands see it:
// the module table, the statistics, record building and the global set-up.
#ifndef LOGLIB_SOURCE_LOG_CORE_H
#define LOGLIB_SOURCE_LOG_CORE_H

#include <string>

#include "loglib/source/log_types.h"

struct tagTLogModCtrl {
    u16 m_wModIndex;  // LOG_FREE_SLOT for a free slot
    u8 m_byPrintDst;
    u64 m_qwTotalNum;
    u64 m_qwTotalSize;
    u16 m_wMaxLogLength;
};
typedef tagTLogModCtrl TLogModCtrl;

struct tagTLogStatis {
    u64 m_qwCommNum;
    u64 m_qwTotalSize;
    u16 m_wMaxLogLength;
    THuxTimeInfo m_tStartTime;
};
typedef tagTLogStatis TLogStatis;

// The pieces of the core state the commands show, taken together under the core lock.
struct TLogCoreSnapshot {
    TLogStatis tStatis;
    TLogModCtrl atModCtrl[LOG_MAX_MODULE];
    u16 wDstFlag;
    u16 wInitErr;
};
void LogCoreSnapshot(TLogCoreSnapshot* ptSnapshot);

void LogSetDstFlag(u16 wDstFlag);
u16 LogGetDstFlag();

// Global set-up: clears the state, registers the commands, creates the semaphore.
BOOL32 InitGlobalData();
// Registers the twelve console commands.
void RegisterApiFunc();

// Finds the module's slot, claiming a free one; false when the table is full.  With
// byDstAdd/bReset the slot's destination changes as the module commands ask.
enum class EModDst { kKeep, kEnableTelnet, kReset };
bool LogSetModuleDst(u16 wModule, EModDst eChange);

// Fills a record for a formatted text of claimed length nLength and counts it.
void BuildPrintData(u8 byLevel, u16 wModule, s32 nLength, const char* pszText, TLogCSPrintData* ptData);
// The log time of a calendar time (0 when the platform gives none).
u32 LogTimeOf(const THuxTimeInfo* ptTime);

// Name of a module, or null when the table has none.
const char* GetModuleName(u16 wModule);
int GetModuleTableSize();
void GetModuleTableRow(int nRow, u16* pwModule, const char** ppszName);

// Strips the text's leading blanks in place and answers its JSON members: the leading
// "[key:value]" groups, then "message"; every key and value escaped.
std::string BuildAnalyzeData(char* pszText);

// The syslog priority of a level (without facility).
int LogSyslogPriority(u8 byLevel);

#endif
