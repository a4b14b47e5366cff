// Threads: creation with a chosen stack and the common asynchronous signals blocked,
// a process list of the threads made here, join and cancel.
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include "source/os/vorl_os.h"

namespace {

// Threads created through this layer; grown 32 entries at a time.
struct ThreadList {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    SDL_Thread** threads = nullptr;
    int count = 0;
    int capacity = 0;
};

ThreadList g_list;

bool list_add(SDL_Thread* thread) {
    pthread_mutex_lock(&g_list.lock);
    if (g_list.count == g_list.capacity) {
        int grown = g_list.capacity + 32;
        auto* bigger = static_cast<SDL_Thread**>(realloc(g_list.threads, sizeof(SDL_Thread*) * grown));
        if (!bigger) {
            pthread_mutex_unlock(&g_list.lock);
            return false;
        }
        g_list.threads = bigger;
        g_list.capacity = grown;
    }
    g_list.threads[g_list.count++] = thread;
    pthread_mutex_unlock(&g_list.lock);
    return true;
}

void list_remove(SDL_Thread* thread) {
    pthread_mutex_lock(&g_list.lock);
    for (int i = 0; i < g_list.count; ++i) {
        if (g_list.threads[i] == thread) {
            g_list.threads[i] = g_list.threads[--g_list.count];
            break;
        }
    }
    pthread_mutex_unlock(&g_list.lock);
}

struct StartRecord {
    SDL_ThreadFunction fn;
    void* data;
    SDL_Thread* thread;
    sem_t started;
};

void* thread_entry(void* arg) {
    auto* start = static_cast<StartRecord*>(arg);
    SDL_ThreadFunction fn = start->fn;
    void* data = start->data;
    SDL_Thread* thread = start->thread;
    // Deferred cancellation: SDL_KillThread ends the thread at its next cancellation
    // point (every blocking wait), never in the middle of a heap or lock operation.
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
    pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, nullptr);
    thread->threadid = static_cast<u32>(pthread_self());
    sem_post(&start->started);  // `start` belongs to the creator from here on
    thread->status = fn(data);
    return nullptr;
}

// The signals a worker thread leaves to the application's own threads.
void worker_signal_mask(sigset_t* set) {
    sigemptyset(set);
    const int blocked[] = {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGCHLD, SIGWINCH, SIGVTALRM, SIGPROF};
    for (int sig : blocked) sigaddset(set, sig);
}

}  // namespace

extern "C" {

SDL_Thread* SDL_CreateThread(SDL_ThreadFunction fn, void* data, int stack_size) {
    auto* thread = static_cast<SDL_Thread*>(calloc(1, sizeof(SDL_Thread)));
    if (!thread) {
        SDL_Error(0);
        return nullptr;
    }
    thread->status = -1;
    thread->data = data;
    thread->stack_size = stack_size > 0 ? stack_size : 0;

    StartRecord start{fn, data, thread, {}};
    if (sem_init(&start.started, 0, 0) != 0) {
        SDL_SetError("Couldn't create start semaphore");
        free(thread);
        return nullptr;
    }
    if (!list_add(thread)) {
        SDL_Error(0);
        sem_destroy(&start.started);
        free(thread);
        return nullptr;
    }

    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        SDL_SetError("Couldn't initialize pthread attributes");
        goto fail_list;
    }
    {
        size_t stack = stack_size > 0 ? static_cast<size_t>(stack_size) : SDL_DEFAULT_STACK_SIZE;
        if (pthread_attr_setstacksize(&attr, stack) != 0) {
            SDL_SetError("set stacksize fail %u", static_cast<unsigned>(stack));
            goto fail_attr;
        }
    }
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
    {
        // The new thread inherits the mask, so it never sees these signals, not even
        // before its first instruction.
        sigset_t blocked, previous;
        worker_signal_mask(&blocked);
        pthread_sigmask(SIG_BLOCK, &blocked, &previous);
        int rc = pthread_create(&thread->handle, &attr, thread_entry, &start);
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (rc != 0) {
            SDL_SetError("Not enough resources to create thread");
            goto fail_attr;
        }
    }
    pthread_attr_destroy(&attr);
    while (sem_wait(&start.started) != 0 && errno == EINTR) {
    }
    sem_destroy(&start.started);
    return thread;

fail_attr:
    pthread_attr_destroy(&attr);
fail_list:
    list_remove(thread);
    sem_destroy(&start.started);
    free(thread);
    return nullptr;
}

void SDL_WaitThread(SDL_Thread* thread, int* status) {
    if (!thread) return;
    pthread_join(thread->handle, nullptr);
    if (status) *status = thread->status;
    list_remove(thread);
    free(thread);
}

void SDL_KillThread(SDL_Thread* thread) {
    if (!thread) return;
    pthread_cancel(thread->handle);
    SDL_WaitThread(thread, nullptr);
}

unsigned long SDL_ThreadID(void) { return static_cast<unsigned long>(pthread_self()); }

unsigned long SDL_GetThreadID(SDL_Thread* thread) { return thread ? thread->threadid : SDL_ThreadID(); }

// The list's lock is static, so there is nothing to create or destroy; both stay for
// callers that pair them.
int SDL_ThreadsInit(void) { return 0; }

void SDL_ThreadsQuit(void) {}

}  // extern "C"
