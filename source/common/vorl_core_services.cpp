// The registered table of core services.
#include "source/common/vorl_core_services.h"

namespace {

const vorl_core_services_t* g_services = nullptr;

}  // namespace

void vorl_core_services_register(const vorl_core_services_t* services) {
    __atomic_store_n(&g_services, services, __ATOMIC_RELEASE);
}

const vorl_core_services_t* vorl_core_services(void) { return __atomic_load_n(&g_services, __ATOMIC_ACQUIRE); }
