/*
 * zavlog.h - the log library: levelled, per-module logging to a remote log server over
 * UDP, to the local syslog, to the platform console and to standard output.
 *
 * Levels: 1 error, 2 warning, 3 key status, 4 detail (5 reaches syslog only).  A record
 * is printed where its level is at most the threshold: the screen threshold for the
 * console and standard output, the file threshold for syslog and the log server.
 *
 * Every name here has C linkage except LogDstPrint, whose exported symbol carries its
 * argument types (_Z11LogDstPrinththPKcz).  The console commands (logflush ... logver)
 * are registered with the platform console by LogInit and are plain exported functions
 * as well.  The configuration object's accessors of the section's keys that the library
 * does not read itself (CLogCfgMgr::Instance, GetFlushSpan, SetWorkDir ...) are exported
 * under their C++ names; they work on the file LogInit was given.
 */
#ifndef LOGLIB_INCLUDE_ZAVLOG_H
#define LOGLIB_INCLUDE_ZAVLOG_H

#include <stdint.h>

#define ZAVLOG_API __attribute__((visibility("default")))

/* Destination bits of the module slots, the records and logsetdst. */
#define LOG_DST_FILE 1   /* the log server */
#define LOG_DST_SERIAL 2 /* standard output */
#define LOG_DST_TELNET 4 /* platform console */

#ifdef __cplusplus
extern "C" {
#endif

/* ---- process-wide state ---- */
ZAVLOG_API extern int32_t g_bLogEnabled;
ZAVLOG_API extern int32_t g_bLogLibInitOk;
ZAVLOG_API extern int32_t g_bZavLogLibExit;
ZAVLOG_API extern uint8_t g_byZavLogLevel;     /* screen threshold, 1..4 */
ZAVLOG_API extern uint8_t g_byZavlogFileLevel; /* file threshold, 1..4 */
ZAVLOG_API extern uint16_t g_wLogClientIndex;  /* given by the log server's acknowledgement */
ZAVLOG_API extern int32_t LOG_NUMBER;          /* running number of syslog lines */
ZAVLOG_API extern int32_t g_bRecvThreadOk;
ZAVLOG_API extern int32_t g_bSendThreadOk;
ZAVLOG_API extern void* g_hLogSemThreadInitOk;
ZAVLOG_API extern const char* ZAVLOG_SRC_VER;

/* ---- logging ---- */
/* 0 on success or when already initialised; otherwise 1, 2, 3, 5, 7, 8, 9 or 11 (see the
 * cause printed on standard output).  A null path means
 * "/usr/zavlog/conf/zavlog_client.ini". */
ZAVLOG_API uint16_t LogInit(const char* pszCfgFileFullPath);
/* Ends the receive thread; printing goes on, and a later LogInit answers 0. */
ZAVLOG_API void LogQuit(void);
ZAVLOG_API void LogPrint(uint8_t byLevel, uint16_t wModule, const char* szFormat, ...)
    __attribute__((format(printf, 3, 4)));
/* As LogPrint; the syslog line (facility LOG_LOCAL4) is a JSON object made of the
 * text's leading "[key:value]" groups and the rest as "message". */
ZAVLOG_API void LogPrintForAnalyze(uint8_t byLevel, uint16_t wModule, const char* szFormat, ...)
    __attribute__((format(printf, 3, 4)));

/* ---- console commands (registered by LogInit) ---- */
ZAVLOG_API void logflush(void);
ZAVLOG_API void logenable(void);
ZAVLOG_API void logdisable(void);
ZAVLOG_API void logsetlvl(uint8_t byScreenLevel, uint8_t byFileLevel);
ZAVLOG_API void logshowmod(void);
ZAVLOG_API void logdisablemod(uint16_t wModule);
ZAVLOG_API void logenablemod(uint16_t wModule);
ZAVLOG_API void logsetdst(uint8_t byDst);
ZAVLOG_API void loghelp(void);
ZAVLOG_API void logstatus(void);
ZAVLOG_API void logstatis(void);
ZAVLOG_API void logver(void);

/* ---- exported, not registered ---- */
/* Range of local UDP ports tried for the log socket (default 2520, 80 ports); takes
 * effect only before LogInit creates the socket. */
ZAVLOG_API void logsetport(uint16_t wStartPort, uint16_t wPortNum);
/* 0: log nParam test lines; 1: register again; 2: flush. */
ZAVLOG_API void logtest(uint8_t byType, int32_t nParam);
/* The library's own debug threshold, 1..4. */
ZAVLOG_API void logdbg(int32_t nLevel);

#ifdef __cplusplus
}

/* Prints also to the destinations in byDst (added to the module's); no syslog line. */
ZAVLOG_API void LogDstPrint(uint8_t byLevel, uint16_t wModule, uint8_t byDst, const char* szFormat, ...)
    __attribute__((format(printf, 4, 5)));
#endif

#endif /* LOGLIB_INCLUDE_ZAVLOG_H */
