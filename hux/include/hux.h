/*
 * hux.h - the platform library that the host process loads before the media, control
 * and log libraries.  This is our own stand-in: console print and command registration,
 * tasks, binary semaphores, ticks, time of day, memory, platform log levels.
 *
 * Every function has C linkage so that the libraries that bind it by name at run time
 * (dlsym) find it under its plain name; see hux_bind.h.
 *
 * Signatures chosen here where the callers leave them open:
 *   - A task entry is `void* entry(void* param)`; the parameter reaches the task whole.
 *   - Priorities run 0 (most urgent) .. 255; every task asks for real-time scheduling
 *     and runs at normal priority when that is refused (one warning per process).
 *   - Ticks are milliseconds of the monotonic clock; HuxClkRateGet() is 1000.
 *   - HuxSemTakeByTime's limit is in milliseconds.
 *   - A command handler receives up to 10 arguments, each an integer or a `char*`
 *     (see HuxRunCommand); arguments the operator leaves out arrive as 0.
 */
#ifndef HUX_HUX_H
#define HUX_HUX_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#define HUX_API __attribute__((visibility("default")))

#ifndef BOOL32_DEFINED
#define BOOL32_DEFINED
typedef int BOOL32;
#endif
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

typedef void* SEMHANDLE;
typedef uintptr_t TASKHANDLE;
typedef void* (*HuxTaskEntry)(void* param);
typedef intptr_t (*HuxCmdFunc)(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                               intptr_t, intptr_t, intptr_t, intptr_t, intptr_t);
typedef void (*HuxPrintHook)(const char* text, void* context);

#define HUX_MAX_CMD_ARGS 10

/* Platform events delivered to applications. */
#define HUX_OVERFLOW 259
#define HUX_DISCONNECT 262

typedef struct tagHuxTimeInfo {
    uint16_t m_wYear;
    uint16_t m_wMonth;
    uint16_t m_wDay;
    uint16_t m_wHour;
    uint16_t m_wMinute;
    uint16_t m_wSecond;
} THuxTimeInfo;

#ifdef __cplusplus
extern "C" {
#endif

/* ---- start and stop ---- */
HUX_API BOOL32 IsHuxInitd(void);
/* Starts the platform.  The stand-in has no telnet shell: the console is standard input
 * (HuxConsoleRun); the telnet arguments are accepted and ignored. */
HUX_API BOOL32 HuxInit(BOOL32 bTelnet, uint16_t wTelnetPort, const char* szPrompt,
                       uint32_t dwMaxNodes, uint32_t dwMaxInstances);
HUX_API void HuxQuit(void);
HUX_API BOOL32 HuxRegistModule(const char* szModuleName);

/* ---- console ---- */
/* Prints on the platform console when bScreen is set.  The stand-in keeps no platform
 * file, so bFile is ignored.  Returns the number of characters printed. */
HUX_API int HuxPrintf(BOOL32 bScreen, BOOL32 bFile, const char* szFormat, ...)
    __attribute__((format(printf, 3, 4)));
/* Registers an operator command; a later registration of the same name replaces it. */
HUX_API void HuxRegCommand(const char* szName, void* pfHandler, const char* szUsage);
/* Runs one console line: a registered name, then up to 10 arguments separated by spaces
 * or commas, optionally in parentheses.  Decimal, 0x hex and negative numbers are passed
 * as integers, quoted text ("..." with \" and \\ escapes) and other words as char*,
 * missing arguments as 0.  A name that is not registered may name a C function that a
 * loaded library (or the program) exports; it is called the same way.  Returns 0 when
 * the command ran; -1 (with an error line) for
 * an unknown name, more than 10 arguments or an unterminated quote.  The handler's own
 * result goes to *pnResult when that is not null.  An empty line does nothing and
 * returns 0.  Without a registered "help", "help" lists the commands. */
HUX_API int HuxRunCommand(const char* szLine);
HUX_API int HuxRunCommandEx(const char* szLine, intptr_t* pnResult);
/* Console output goes to the hook instead of standard output while one is set
 * (null restores standard output).  The hook is called with the console lock held,
 * one call per HuxPrintf/HuxLog, from whatever thread printed. */
HUX_API void HuxSetPrintHook(HuxPrintHook pfHook, void* pvContext);
/* Reads command lines from `in` (standard input when null) until end of file or a line
 * "exit"/"quit"; prints a prompt when `in` is a terminal. */
HUX_API int HuxConsoleRun(FILE* in);

/* ---- platform log ---- */
/* Prints when byLevel <= the screen level (HuxSetLogLevel); 0 is the most urgent. */
HUX_API void HuxLog(uint8_t byLevel, const char* szFormat, ...)
    __attribute__((format(printf, 2, 3)));
/* Sets the platform log levels; the stand-in uses the screen level only. */
HUX_API void HuxSetLogLevel(uint16_t wAppId, uint8_t byFileLevel, uint8_t byScreenLevel);
/* Name of a platform event (HUX_OVERFLOW, HUX_DISCONNECT); "unknown event" otherwise. */
HUX_API const char* HuxEventDesc(uint16_t wEvent);

/* ---- tasks ---- */
/* Starts a task; 0 when none was started.  When pdwTaskID is not null it receives the
 * task's id (as HuxTaskSelfID reports it inside the task). */
HUX_API TASKHANDLE HuxTaskCreate(HuxTaskEntry pfEntry, const char* szName, uint8_t byPriority,
                                 uint32_t dwStackSize, void* pvParam, uint16_t wFlags,
                                 uint32_t* pdwTaskID);
/* Sleeps the calling task.  A task asked to stop by HuxTaskTerminate ends here. */
HUX_API void HuxTaskDelay(uint32_t dwMilliseconds);
/* Ends the calling task (objects on its stack are destroyed). */
HUX_API void HuxTaskExit(void);
/* Asks a task to stop and joins it.  A task is never killed asynchronously: it stops at
 * its next HuxTaskDelay or when its entry returns.  Returns TRUE when the task has ended
 * within 2 s (it is then joined and its handle is invalid); FALSE for an unknown handle
 * or a task that did not stop in time (it still ends at its next HuxTaskDelay and then
 * releases itself).  Called with the caller's own handle it behaves as HuxTaskExit. */
HUX_API BOOL32 HuxTaskTerminate(TASKHANDLE hTask);
HUX_API uint32_t HuxTaskSelfID(void);
HUX_API BOOL32 HuxRegTaskInfo(uint32_t dwTaskID, const char* szName);

/* ---- binary semaphores (available at creation) ---- */
HUX_API BOOL32 HuxSemBCreate(SEMHANDLE* phSem);
HUX_API BOOL32 HuxSemTake(SEMHANDLE hSem);
HUX_API BOOL32 HuxSemTakeByTime(SEMHANDLE hSem, uint32_t dwMilliseconds);
HUX_API BOOL32 HuxSemGive(SEMHANDLE hSem);
HUX_API BOOL32 HuxSemDelete(SEMHANDLE hSem);

/* ---- time and memory ---- */
HUX_API uint32_t HuxTickGet(void);
HUX_API uint64_t HuxTickGet64(void);
HUX_API uint32_t HuxClkRateGet(void);
HUX_API BOOL32 HuxGetTimeInfo(THuxTimeInfo* ptTimeInfo);
HUX_API void* HuxMalloc(size_t size);
HUX_API void HuxFree(void* p);

#ifdef __cplusplus
}
#endif

#endif /* HUX_HUX_H */
