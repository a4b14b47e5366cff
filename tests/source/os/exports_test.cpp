/*
 * Checks through the dynamic linker which symbols the library exposes. Each name in one list must
 * resolve with dlsym in the running process, and each name in a second list must not, whether in
 * its plain or its C++-mangled spelling. A second test looks two allocators up the same way and
 * calls them through the returned pointers with a null instance, expecting null from each.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "source/core/vorl_entry.h"
#include "source/os/vorl_util.h"

namespace {

// The library's exported interface is found by plain name; internals stay hidden.
TEST(VorlaneExports, PlainNamesOnly) {
    // Worked value: 97*131 = 12707, plus 98 is 12805, times 131 is 1677455, plus 99 gives 1677554.
    EXPECT_EQ(vorl_bkdr_hash("abc"), 1677554u);  // linked by its plain name
    const char* exported[] = {"SDL_CreateThread", "SDL_WaitThread",   "SDL_mutexP",        "SDL_CreateRwlock",
                              "SDL_SemWaitTimeout", "SDL_GetError",   "SDL_strlcpy",       "SDL_ltoa",
                              "vorl_bkdr_hash",   "vorl_get_frame",   "vorl_put_frame",    "vorl_increase_pkt_pool",
                              "vorl_decrease_pkt_pool", "vorl_create_rt_instance", "vorl_create_live_instance",
                              "vorl_create_data_instance", "vorl_start_send", "vorl_stop_send", "vorl_reset_send",
                              "vorl_start_recv", "vorl_stop_recv", "vorl_reset_recv", "vorl_destroy_instance",
                              "vorl_skip_aqos", "vorl_skip_aqos_force", "vorl_uninit", "vorl_system",
                              "vorl_system_endian", "vorl_set_netparam", "vorl_set_entry_addr", "vorl_get_send_addr",
                              "vorl_clear_addr", "vorl_set_keepalive_addr", "vorl_clear_keepalive_addr",
                              "vorl_set_send_ptype", "vorl_get_recv_state", "vorl_is_config_pacms",
                              "vorl_set_recv_frame_cb", "vorl_enable_send_crypt", "vorl_get_entry_frame",
                              "vorl_alloc_entry_pkt", "vorl_alloc_global_pkt"};
    // RTLD_DEFAULT searches every object already loaded into the global scope, so a non-null
    // result means any host could find the symbol; streaming the name makes a failure say which
    // symbol was missing.
    for (const char* name : exported) EXPECT_NE(dlsym(RTLD_DEFAULT, name), nullptr) << name;
    // Both the C spelling and the mangled C++ spelling are listed, so the check holds whichever
    // linkage the internal function was given.
    const char* hidden[] = {"vorl_rand", "_Z9vorl_randv", "vorl_log_init", "_Z13vorl_log_initv", "mem_pool_alloc",
                            "_Z14mem_pool_allocP13vorl_mem_poolj", "vorl_init", "_Z9vorl_initv",
                            "alloc_entry_handle", "_Z18alloc_entry_handlev", "_Z16enable_keepaliveP9vorl_nadpii",
                            "_Z21update_data_keepalivePhj"};
    for (const char* name : hidden) EXPECT_EQ(dlsym(RTLD_DEFAULT, name), nullptr) << name;
}

// The allocators for a host's own layers answer through their plain names.
TEST(VorlaneExports, EntryAllocatorsRefuseANullInstance) {
    // Casting to decltype of the header's declaration gives the pointer the exact signature, so
    // the calls below pass arguments just as a direct call would, while the lookup proves the
    // plain name resolves.
    auto entry_pkt = reinterpret_cast<decltype(&vorl_alloc_entry_pkt)>(dlsym(RTLD_DEFAULT, "vorl_alloc_entry_pkt"));
    auto entry_frame = reinterpret_cast<decltype(&vorl_get_entry_frame)>(dlsym(RTLD_DEFAULT, "vorl_get_entry_frame"));
    // Stops the test before any call through a null pointer if either lookup failed.
    ASSERT_TRUE(entry_pkt && entry_frame);
    // 1500 is only a size argument; with a null instance both calls are expected to return null.
    EXPECT_EQ(entry_pkt(nullptr, 1500), nullptr);
    EXPECT_EQ(entry_frame(nullptr, 1500), nullptr);
}

}  // namespace
