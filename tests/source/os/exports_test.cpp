#include <dlfcn.h>
#include <gtest/gtest.h>

#include "source/os/vorl_util.h"

namespace {

// The library's exported interface is found by plain name; internals stay hidden.
TEST(VorlaneExports, PlainNamesOnly) {
    EXPECT_EQ(vorl_bkdr_hash("abc"), 1677554u);  // linked by its plain name
    const char* exported[] = {"SDL_CreateThread", "SDL_WaitThread",   "SDL_mutexP",        "SDL_CreateRwlock",
                              "SDL_SemWaitTimeout", "SDL_GetError",   "SDL_strlcpy",       "SDL_ltoa",
                              "vorl_bkdr_hash",   "vorl_get_frame",   "vorl_put_frame",    "vorl_increase_pkt_pool",
                              "vorl_decrease_pkt_pool"};
    for (const char* name : exported) EXPECT_NE(dlsym(RTLD_DEFAULT, name), nullptr) << name;
    const char* hidden[] = {"vorl_rand", "_Z9vorl_randv", "vorl_log_init", "_Z13vorl_log_initv", "mem_pool_alloc",
                            "_Z14mem_pool_allocP13vorl_mem_poolj"};
    for (const char* name : hidden) EXPECT_EQ(dlsym(RTLD_DEFAULT, name), nullptr) << name;
}

}  // namespace
