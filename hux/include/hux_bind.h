/*
 * hux_bind.h - finding a function of a library the process has loaded, by name, at the
 * first call.  The media and control libraries do not list the platform (or each other)
 * as link dependencies; they look the symbols up once and degrade when one is missing.
 *
 *   if (auto fn = HUX_BOUND(HuxPrintf)) fn(1, 0, "%s", text);
 *
 * HUX_BOUND(name) yields a pointer of the declared function's type, or null when no
 * loaded library defines it.  The lookup runs once per call site and is cached.
 */
#ifndef HUX_HUX_BIND_H
#define HUX_HUX_BIND_H

#include <dlfcn.h>

#include "hux/include/hux.h"

namespace hux_bind {

// Looks `name` up among the libraries loaded with global visibility.
inline void* lookup(const char* name) { return dlsym(RTLD_DEFAULT, name); }

}  // namespace hux_bind

#define HUX_BOUND(name)                                                                  \
    ([]() -> decltype(&::name) {                                                         \
        static decltype(&::name) const bound =                                           \
            reinterpret_cast<decltype(&::name)>(::hux_bind::lookup(#name));              \
        return bound;                                                                    \
    }())

/* The same for a symbol whose declared name differs from its link name (C++ functions
 * bound by their mangled name): HUX_BOUND_AS(type, "link name"). */
#define HUX_BOUND_AS(type, link_name)                                                    \
    ([]() -> type {                                                                      \
        static type const bound = reinterpret_cast<type>(::hux_bind::lookup(link_name)); \
        return bound;                                                                    \
    }())

namespace hux_bind {

// Registers a console command of its own type through the platform found by name (the
// console calls it through that type); false when no platform is loaded.
template <typename R, typename... A>
bool reg_command(const char* name, R (*handler)(A...), const char* usage) {
    auto reg = HUX_BOUND(HuxRegCommandTyped);
    if (reg == nullptr) return false;
    reg(name, reinterpret_cast<void*>(handler), hux_cmd::InvokerOf(handler), usage);
    return true;
}

}  // namespace hux_bind

#endif /* HUX_HUX_BIND_H */
