/*
 * vorl_os.h - threads, recursive mutexes, condition variables, reader/writer locks,
 * semaphores, a per-thread error text and a few string helpers, over POSIX threads.
 * The operations keep their SDL_ names and are exported with C linkage; the rest of
 * the library knows the lock types as vorl_mutex_t, vorl_rwlock_t and vorl_atomic_t.
 *
 * Results: 0 success; -1 failure with the error text set, unless stated otherwise.
 */
#ifndef SOURCE_OS_VORL_OS_H
#define SOURCE_OS_VORL_OS_H

#include <pthread.h>
#include <semaphore.h>

#include "source/os/vorl_types.h"

typedef struct SDL_Thread SDL_Thread;
typedef struct SDL_mutex SDL_mutex;
typedef struct SDL_cond SDL_cond;
typedef struct SDL_rwlock SDL_rwlock;
typedef struct SDL_semaphore SDL_sem;
typedef struct SDL_semaphore SDL_semaphore;

/* Changed with atomic instructions by its users (vorl_atomic_* below). */
typedef struct SDL_atomic {
    s32 value;
} SDL_atomic;

typedef SDL_mutex vorl_mutex_t;
typedef SDL_rwlock vorl_rwlock_t;
typedef SDL_atomic vorl_atomic_t;

typedef int (*SDL_ThreadFunction)(void* data);

/* Stack size of a thread created with stack_size <= 0. */
#define SDL_DEFAULT_STACK_SIZE (256 * 1024)
/* SDL_SemWaitTimeout: wait without a limit. */
#define SDL_MUTEX_MAXWAIT 0xFFFFFFFFu
/* SDL_CondWaitTimeout: the time ran out. */
#define SDL_MUTEX_TIMEDOUT 1

struct SDL_Thread {
    u32 threadid;      /* low 32 bits of the POSIX id, set before the creator continues */
    pthread_t handle;
    int status;        /* -1 until the thread function returns, then its result */
    void* data;
    int stack_size;    /* 0 = default */
};

struct SDL_mutex {
    pthread_mutex_t id; /* recursive */
    pthread_t owner;    /* thread that last locked it, 0 after an unlock */
};

struct SDL_cond {
    pthread_cond_t cond;
};

struct SDL_rwlock {
    pthread_rwlock_t lock;
};

struct SDL_semaphore {
    sem_t sem;
};

VORL_EXTERN_C_BEGIN

/* ---- threads ---- */
VORL_API SDL_Thread* SDL_CreateThread(SDL_ThreadFunction fn, void* data, int stack_size);
VORL_API void SDL_WaitThread(SDL_Thread* thread, int* status);
VORL_API void SDL_KillThread(SDL_Thread* thread);
VORL_API unsigned long SDL_ThreadID(void);
VORL_API unsigned long SDL_GetThreadID(SDL_Thread* thread);
VORL_API int SDL_ThreadsInit(void);
VORL_API void SDL_ThreadsQuit(void);

/* ---- mutexes and conditions ---- */
VORL_API SDL_mutex* SDL_CreateMutex(void);
VORL_API void SDL_DestroyMutex(SDL_mutex* mutex);
VORL_API int SDL_mutexP(SDL_mutex* mutex);
VORL_API int SDL_mutexV(SDL_mutex* mutex);
VORL_API SDL_cond* SDL_CreateCond(void);
VORL_API void SDL_DestroyCond(SDL_cond* cond);
VORL_API int SDL_CondSignal(SDL_cond* cond);
VORL_API int SDL_CondBroadcast(SDL_cond* cond);
VORL_API int SDL_CondWait(SDL_cond* cond, SDL_mutex* mutex);
/* 0 when signalled, SDL_MUTEX_TIMEDOUT when `ms` passed, -1 on error. */
VORL_API int SDL_CondWaitTimeout(SDL_cond* cond, SDL_mutex* mutex, u32 ms);

/* ---- reader/writer locks: the lock calls return the POSIX error number when the
 * lock call itself fails (busy included for the try variants) ---- */
VORL_API SDL_rwlock* SDL_CreateRwlock(void);
VORL_API void SDL_DestroyRwlock(SDL_rwlock* lock);
VORL_API int SDL_RwlockRdlock(SDL_rwlock* lock);
VORL_API int SDL_RwlockWrlock(SDL_rwlock* lock);
VORL_API int SDL_RwlockTryrdlock(SDL_rwlock* lock);
VORL_API int SDL_RwlockTrywrlock(SDL_rwlock* lock);
VORL_API int SDL_RwlockUnlock(SDL_rwlock* lock);

/* ---- semaphores ---- */
VORL_API SDL_sem* SDL_CreateSemaphore(u32 initial_value);
VORL_API void SDL_DestroySemaphore(SDL_sem* sem);
VORL_API int SDL_SemWait(SDL_sem* sem);
/* 0 when a unit was taken, 1 when none was available. */
VORL_API int SDL_SemTryWait(SDL_sem* sem);
/* ms 0: SDL_SemTryWait; SDL_MUTEX_MAXWAIT: SDL_SemWait; otherwise -1 with errno
 * ETIMEDOUT and the error text untouched when the time runs out. */
VORL_API int SDL_SemWaitTimeout(SDL_sem* sem, u32 ms);
VORL_API int SDL_SemPost(SDL_sem* sem);
VORL_API u32 SDL_SemValue(SDL_sem* sem);

/* ---- error text (one record per thread) ---- */
VORL_API void SDL_SetError(const char* fmt, ...);
VORL_API char* SDL_GetErrorMsg(char* errstr, int maxlen);
VORL_API const char* SDL_GetError(void);
VORL_API void SDL_ClearError(void);
VORL_API void SDL_Error(int code);

/* ---- strings ---- */
VORL_API size_t SDL_strlcpy(char* dst, const char* src, size_t maxlen);
VORL_API size_t SDL_strlcat(char* dst, const char* src, size_t maxlen);
VORL_API char* SDL_strrev(char* string);
VORL_API char* SDL_strupr(char* string);
VORL_API char* SDL_strlwr(char* string);
VORL_API char* SDL_ltoa(long value, char* string, int radix);
VORL_API char* SDL_ultoa(unsigned long value, char* string, int radix);
VORL_API char* SDL_lltoa(s64 value, char* string, int radix);
VORL_API char* SDL_ulltoa(u64 value, char* string, int radix);
VORL_API void* SDL_revcpy(void* dst, const void* src, size_t len);

VORL_EXTERN_C_END

/* Atomic operations on vorl_atomic_t; each returns the value after the change. */
static inline s32 vorl_atomic_read(const vorl_atomic_t* a) { return __atomic_load_n(&a->value, __ATOMIC_ACQUIRE); }
static inline void vorl_atomic_set(vorl_atomic_t* a, s32 v) { __atomic_store_n(&a->value, v, __ATOMIC_RELEASE); }
static inline s32 vorl_atomic_add(vorl_atomic_t* a, s32 v) { return __atomic_add_fetch(&a->value, v, __ATOMIC_ACQ_REL); }
static inline s32 vorl_atomic_inc(vorl_atomic_t* a) { return vorl_atomic_add(a, 1); }
static inline s32 vorl_atomic_dec(vorl_atomic_t* a) { return vorl_atomic_add(a, -1); }
static inline BOOL32 vorl_atomic_cas(vorl_atomic_t* a, s32 expected, s32 desired) {
    return __atomic_compare_exchange_n(&a->value, &expected, desired, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

#endif /* SOURCE_OS_VORL_OS_H */
