/*
 * sdl_record.h - creation and release of the thread layer's heap records (mutex,
 * condition, lock, semaphore): allocate zeroed, initialise the POSIX object, and on
 * failure set the error text and give the memory back.
 */
#ifndef SOURCE_OS_SDL_RECORD_H
#define SOURCE_OS_SDL_RECORD_H

#include <stdlib.h>

#include "source/os/vorl_os.h"

/* `init` returns true when the POSIX object was set up. */
template <class T, class Init>
T* sdl_new_record(Init init, const char* failure) {
    auto* record = static_cast<T*>(calloc(1, sizeof(T)));
    if (!record) {
        SDL_Error(0);
        return nullptr;
    }
    if (!init(record)) {
        SDL_SetError(failure);
        free(record);
        return nullptr;
    }
    return record;
}

/* `fini` tears the POSIX object down; a null record is ignored. */
template <class T, class Fini>
void sdl_delete_record(T* record, Fini fini) {
    if (!record) return;
    fini(record);
    free(record);
}

#endif /* SOURCE_OS_SDL_RECORD_H */
