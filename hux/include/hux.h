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
 *   - Applications, timers and TCP nodes: see the messaging section below.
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
/* Calls a registered handler through its own type with the first of the ten console
 * arguments (see HuxRegCommandTyped); returns the handler's result, 0 for none. */
typedef intptr_t (*HuxCmdInvoker)(void* pfHandler, const intptr_t* pnArgs);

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
/* Registers an operator command; a later registration of the same name replaces it.
 * The handler is called as a HuxCmdFunc with all ten arguments, so it must be declared
 * with that type; a handler of any other type is registered with HuxRegCommandTyped. */
HUX_API void HuxRegCommand(const char* szName, void* pfHandler, const char* szUsage);
/* Registers a handler of its own type (up to 10 integer, enum or pointer parameters; any
 * or no result): the console hands its arguments to pfInvoke, which calls the handler
 * through that type.  From C++, hux_cmd::InvokerOf(&handler) makes the invoker and
 * hux_cmd::Register(name, &handler, usage) does both. */
HUX_API void HuxRegCommandTyped(const char* szName, void* pfHandler, HuxCmdInvoker pfInvoke,
                                const char* szUsage);
/* Runs one console line: a registered name, then up to 10 arguments separated by spaces
 * or commas, optionally in parentheses.  Decimal, 0x hex and negative numbers are passed
 * as integers, quoted text ("..." with \" and \\ escapes) and other words as char*,
 * missing arguments as 0.  A name that is not registered may name a C function that a
 * loaded library (or the program) exports; it is called as a HuxCmdFunc, so a function
 * of another type is reached through a typed registration instead.  Returns 0 when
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

/* ---- applications and messages (see hux_app.h for the C++ framework) ----
 * An id names an application instance: (application id << 16) | instance number.
 * Instance 0 is the application's daemon; 1..N its instances.  Node 0 is this process. */
#define HUX_MAX_MSG_LEN 28672
#define HUX_LOCAL_NODE 0
#define HUX_MAKEIID(app, ins) ((((uint32_t)(app)) << 16) | ((uint32_t)(ins) & 0xFFFFu))
#define HUX_GETAPP(id) ((uint16_t)((uint32_t)(id) >> 16))
#define HUX_GETINS(id) ((uint16_t)((uint32_t)(id) & 0xFFFFu))

/* A delivered message.  The content is valid only while the entry runs. */
typedef struct CMessage {
    uint32_t srcnode;  /* node it came from; 0 = this process */
    uint32_t dstnode;  /* 0: delivered here */
    uint32_t dstid;
    uint32_t srcid;
    uint16_t event;
    uint16_t length;   /* content bytes */
    uint8_t* content;  /* null when length is 0 */
} CMessage;

/* Called on the application's one thread for every message, in order, one at a time. */
typedef void (*HuxAppEntry)(void* pvContext, CMessage* ptMsg);

/* Starts application wAppId with instances 1..wInstances (and the daemon, 0) and its
 * thread.  dwQueueLen bounds the messages waiting (timer expiries and the platform's
 * 259/262 do not count).  0 on success; non-zero for a taken id, id 0, no entry, no
 * thread. */
HUX_API int HuxAppCreate(const char* szName, uint16_t wAppId, uint8_t byPriority, uint32_t dwQueueLen,
                         uint32_t dwStackSize, uint16_t wInstances, HuxAppEntry pfEntry, void* pvContext);
/* Stops an application: drops its queue, cancels its timers, and joins its thread (from the
 * application's own thread: the thread ends after the current message).  0 when it ran. */
HUX_API int HuxAppQuit(uint16_t wAppId);

/* One-shot timer per (instance, id); a restart replaces it.  The expiry arrives as a
 * message with the timer id as event, no content and srcnode 0.  KillTimer (from any
 * thread) also withdraws an expiry that is due but not yet delivered.  0 on success. */
HUX_API int HuxSetTimer(uint16_t wAppId, uint16_t wInsId, uint32_t dwTimer, uint32_t dwMilliseconds);
HUX_API int HuxKillTimer(uint16_t wAppId, uint16_t wInsId, uint32_t dwTimer);

/* Posts a message.  The content is copied (at most HUX_MAX_MSG_LEN bytes).  dwDstNode 0
 * queues it for a local application, waiting up to dwTimeoutMs for room; another node
 * gets one whole frame written on the calling thread.  0 when accepted; non-zero for an
 * unknown application, instance or node, an oversize content, or no room in time. */
HUX_API int HuxPost(uint32_t dwDstId, uint16_t wEvent, const void* pvContent, uint32_t dwLength,
                    uint32_t dwDstNode, uint32_t dwSrcId, uint32_t dwSrcNode, uint32_t dwTimeoutMs);
/* A local post that waits (at most dwTimeoutMs) for the receiving instance to answer with
 * HuxSetSyncAck (CInstance::SetSyncAck).  0 when answered: the answer (cut to wAckSize)
 * is in pvAck and its full length in *pwAckLen.  Non-zero when refused or not answered. */
HUX_API int HuxSendSync(uint32_t dwDstId, uint16_t wEvent, const void* pvContent, uint32_t dwLength,
                        uint32_t dwSrcId, void* pvAck, uint16_t wAckSize, uint16_t* pwAckLen,
                        uint32_t dwTimeoutMs);
/* Answers the synchronous message being delivered on the calling thread.  0 when there
 * was one to answer (a second answer replaces the first). */
HUX_API int HuxSetSyncAck(const void* pvAck, uint16_t wLength);

/* ---- TCP nodes (frame: hux/source/hux_frame.h) ----
 * Link checks go out every wPeriod units (a second unless HuxSetLinkCheckUnit) when
 * wPeriod is not 0; a node that leaves byCount checks in a row unanswered is lost (a
 * count of 0 never loses it).  When a node is lost (peer close, error, malformed frame,
 * unanswered checks, HuxDisconnectTcpNode, HuxQuit), HUX_DISCONNECT with the node id
 * (u32, host order) as content goes to the instance registered for it. */
/* Connects to dwIp (network order):wPort.  Returns the node id (never 0, never reused) or
 * 0 when refused or not connected within dwConnectTimeoutMs.  *pdwLocalIp (when not
 * null) receives the local address, network order. */
HUX_API uint32_t HuxConnectTcpNode(uint32_t dwIp, uint16_t wPort, uint16_t wPeriod, uint8_t byCount,
                                   uint32_t dwConnectTimeoutMs, uint32_t* pdwLocalIp, uint32_t dwReserved);
/* Closes a node; its HUX_DISCONNECT follows.  TRUE when the node was open. */
HUX_API BOOL32 HuxDisconnectTcpNode(uint32_t dwNode);
/* Registers the instance that gets the node's HUX_DISCONNECT; a later call replaces it.
 * For a node already gone the notice is posted at once.  0 on success; non-zero for
 * node 0 or an id never given out. */
HUX_API int HuxNodeDiscCBRegQ(uint32_t dwNode, uint16_t wAppId, uint16_t wInsId);
/* Listens on dwIp (network order):wPort (0: any free port, reported in *pwBoundPort);
 * every accepted connection becomes a node with the given link-check settings.
 * Returns a listener id (never 0) or 0. */
HUX_API uint32_t HuxListenTcpNode(uint32_t dwIp, uint16_t wPort, uint16_t* pwBoundPort, uint16_t wPeriod,
                                  uint8_t byCount);
/* Stops accepting; nodes already accepted stay.  TRUE when the listener existed. */
HUX_API BOOL32 HuxCloseTcpListener(uint32_t dwListener);

/* Process-wide counters of the message service. */
typedef struct tagHuxMsgStat {
    uint64_t m_qwLocalPosts;        /* messages queued by local posts */
    uint64_t m_qwFramesSent;        /* data frames written by posts */
    uint64_t m_qwFramesReceived;    /* data frames read from nodes */
    uint64_t m_qwRefusedPosts;      /* posts that returned non-zero */
    uint64_t m_qwOverflowDrops;     /* received frames dropped for a full queue */
    uint64_t m_qwUnknownDestDrops;  /* received frames for no such application or instance */
    uint64_t m_qwMalformedFrames;   /* frames that closed their node */
    uint64_t m_qwLinkChecksSent;
    uint64_t m_qwLinkChecksAnswered; /* answers sent to the peer's checks */
    uint64_t m_qwNodesOpened;
    uint64_t m_qwNodesLost;
} THuxMsgStat;
HUX_API void HuxGetMsgStat(THuxMsgStat* ptStat);

/* Test switches: the link-check unit in ms (0 restores a second), and the next n posts
 * (HuxPost, HuxSendSync) fail as refused. */
HUX_API void HuxSetLinkCheckUnit(uint32_t dwMilliseconds);
HUX_API void HuxFailNextPosts(uint32_t dwCount);

#ifdef __cplusplus
}

#include <type_traits>
#include <utility>

/* Typed command registration for C++ callers: the invoker converts each console argument
 * to the handler's parameter type and calls the handler through its own type. */
namespace hux_cmd {

template <typename T>
T FromArg(intptr_t value) {
    if constexpr (std::is_pointer_v<T>) {
        return reinterpret_cast<T>(value);
    } else if constexpr (std::is_enum_v<T>) {
        return static_cast<T>(static_cast<std::underlying_type_t<T>>(value));
    } else {
        static_assert(std::is_integral_v<T>, "a console argument is an integer or a pointer");
        return static_cast<T>(value);
    }
}

template <typename R>
intptr_t ToResult(R value) {
    if constexpr (std::is_pointer_v<R>) {
        return reinterpret_cast<intptr_t>(value);
    } else {
        return static_cast<intptr_t>(value);
    }
}

template <typename R, typename... A>
intptr_t Invoke(void* pfHandler, const intptr_t* pnArgs) {
    static_assert(sizeof...(A) <= HUX_MAX_CMD_ARGS, "a console command takes at most 10 arguments");
    R (*handler)(A...) = reinterpret_cast<R (*)(A...)>(pfHandler);
    (void)pnArgs;  // unread by a handler without parameters
    return [&]<size_t... I>(std::index_sequence<I...>) -> intptr_t {
        if constexpr (std::is_void_v<R>) {
            handler(FromArg<A>(pnArgs[I])...);
            return 0;
        } else {
            return ToResult(handler(FromArg<A>(pnArgs[I])...));
        }
    }(std::index_sequence_for<A...>{});
}

template <typename R, typename... A>
HuxCmdInvoker InvokerOf(R (*)(A...)) {
    return &Invoke<R, A...>;
}

template <typename R, typename... A>
void Register(const char* szName, R (*pfHandler)(A...), const char* szUsage) {
    HuxRegCommandTyped(szName, reinterpret_cast<void*>(pfHandler), InvokerOf(pfHandler), szUsage);
}

}  // namespace hux_cmd
#endif

#endif /* HUX_HUX_H */
