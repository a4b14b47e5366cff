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
                              "vorl_decrease_pkt_pool", "vorl_create_rt_instance", "vorl_create_live_instance",
                              "vorl_create_data_instance", "vorl_start_send", "vorl_stop_send", "vorl_reset_send",
                              "vorl_start_recv", "vorl_stop_recv", "vorl_reset_recv", "vorl_destroy_instance",
                              "vorl_skip_aqos", "vorl_skip_aqos_force", "vorl_uninit", "vorl_system",
                              "vorl_system_endian"};
    for (const char* name : exported) EXPECT_NE(dlsym(RTLD_DEFAULT, name), nullptr) << name;
    const char* hidden[] = {"vorl_rand", "_Z9vorl_randv", "vorl_log_init", "_Z13vorl_log_initv", "mem_pool_alloc",
                            "_Z14mem_pool_allocP13vorl_mem_poolj", "vorl_init", "_Z9vorl_initv",
                            "alloc_entry_handle", "_Z18alloc_entry_handlev"};
    for (const char* name : hidden) EXPECT_EQ(dlsym(RTLD_DEFAULT, name), nullptr) << name;
}

}  // namespace
