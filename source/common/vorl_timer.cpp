// Timer-manager registry and the timer operations modules call.
#include "source/common/vorl_timer.h"

#include <atomic>

#include "source/common/vorl_log.h"
#include "source/common/vorl_registry.h"

namespace {

// The registry of implementations: vorl_create_timer_manager takes the first one that matches, and
// vorl_timer_init fills and adds the v1 template below.
vorl_impl_registry<vorl_timer_manager_t> g_registry{VORL_REGISTRY_OLDEST_FIRST};
// Kept for the whole process, because the registry hands out its address and its ops create the
// real managers.
vorl_timer_manager_t g_v1_template;
// Release on store and acquire on load let any thread that reads the root also see the manager the
// start-up finished building.
std::atomic<vorl_timer_manager_t*> g_root{nullptr};

// Drops one manager reference; the last one destroys the manager.
void put_manager(vorl_timer_manager_t* manager) {
    // Each timer holds one reference, taken in vorl_create_timer_by_tm. A v1 manager starts at
    // zero, so a count of 0 after the decrement means its last timer is gone.
    if (vorl_atomic_dec(&manager->instance.ref) == 0) manager->ops.destroy_instance(manager);
}

// Checks the timer and calls one of its manager's operations.
s32 timer_op(vorl_timer_t* timer, s32 (*vorl_timer_ops_t::*op)(vorl_timer_t*)) {
    // The op reached through the pointer-to-member belongs to the timer's own manager, so this one
    // helper serves both start and stop.
    if (!timer || !timer->root) return VORL_EPARAM;
    return (timer->root->ops.*op)(timer);
}

}  // namespace

s32 vorl_timer_init(void) {
    VORL_FUNCTR_ENTER(nullptr, 0);
    s32 ret = VORL_OK;
    if (!g_registry.inited()) {
        ret = g_registry.init();
        if (ret == VORL_OK) {
            // The template must be filled before it is registered, since vorl_create_timer_manager
            // matches on its feature and timer_resolution fields.
            v1_timer_init(&g_v1_template);
            ret = vorl_timer_impl_register(&g_v1_template);
        }
    }
    VORL_FUNCTR_RETURN(nullptr, 0, ret);
}

s32 vorl_timer_impl_register(vorl_timer_manager_t* manager) {
    VORL_FUNCTR_ENTER(nullptr, 0);
    s32 ret = VORL_OK;
    if (!manager) {
        ret = VORL_EPARAM;
    } else if (!g_registry.inited()) {
        ret = VORL_ENOTINITED;
    } else {
        ret = g_registry.add(manager);
        if (ret == VORL_ECONFLICT) ret = VORL_OK;  // already registered: nothing to do
    }
    VORL_FUNCTR_RETURN(nullptr, 0, ret);
}

vorl_timer_manager_t* vorl_create_timer_manager(const vorl_timer_cfg_t* cfg) {
    VORL_FUNCTR_ENTER(nullptr, 0);
    vorl_timer_manager_t* impl = nullptr;
    if (cfg) {
        impl = g_registry.first([cfg](vorl_timer_manager_t* m) {
            // The v1 template (resolution 1000, features 3) matches precise 1000 with feature 1 or
            // 2, but not precise 999 or feature 4. Feature 0 asks for nothing and matches on
            // resolution alone.
            return (m->feature & cfg->feature) == cfg->feature && m->timer_resolution <= cfg->precise;
        });
    }
    vorl_timer_manager_t* manager = impl ? impl->ops.create_instance(cfg) : nullptr;
    if (impl && !manager) VORL_LOG_ERROR(nullptr, -1, "[timer]create manager instance failed\n");
    VORL_FUNCTR_EXIT(nullptr, 0, manager ? VORL_OK : VORL_EUNDEF);
    return manager;
}

s32 vorl_destroy_timer_manger(vorl_timer_manager_t* manager) {
    VORL_FUNCTR_ENTER(nullptr, 0);
    // This goes straight to the implementation; the v1 one refuses with VORL_EBUSY while any timer
    // still holds a reference.
    s32 ret = manager ? manager->ops.destroy_instance(manager) : VORL_EPARAM;
    VORL_FUNCTR_RETURN(nullptr, 0, ret);
}

void vorl_timer_set_root(vorl_timer_manager_t* manager) { g_root.store(manager, std::memory_order_release); }

vorl_timer_manager_t* vorl_timer_root(void) { return g_root.load(std::memory_order_acquire); }

vorl_timer_t* vorl_create_timer_by_tm(vorl_timer_manager_t* manager, BOOL32 repeat, u32 interval, vorl_timer_cb func,
                                      void* data) {
    VORL_FUNCTR_ENTER(nullptr, 0);
    vorl_timer_t* timer = nullptr;
    if (manager && interval != 0 && func) {
        // The reference is taken before create_timer, and put_manager drops it again below if no
        // timer results.
        vorl_atomic_inc(&manager->instance.ref);
        timer = manager->ops.create_timer(manager);
        if (timer) {
            // These two fields are set here for any implementation. modify then stores the four
            // values and starts the timer.
            timer->running = FALSE;
            timer->tigger_times = 0;
            if (manager->ops.modify(timer, repeat, interval, func, data) != VORL_OK) {
                manager->ops.destroy_timer(timer);
                timer = nullptr;
            }
        }
        if (!timer) put_manager(manager);
    }
    VORL_ERRORTR(nullptr, 0, timer ? VORL_OK : VORL_EPARAM);
    VORL_FUNCTR_EXIT(nullptr, 0, timer ? VORL_OK : VORL_EPARAM);
    return timer;
}

vorl_timer_t* vorl_create_timer(BOOL32 repeat, u32 interval, vorl_timer_cb func, void* data) {
    return vorl_create_timer_by_tm(vorl_timer_root(), repeat, interval, func, data);
}

s32 vorl_modify_timer(vorl_timer_t* timer, BOOL32 repeat, u32 interval, vorl_timer_cb func, void* data) {
    VORL_FUNCTR_ENTER(nullptr, 0);
    // interval and func are checked here, because the v1 modify checks func but not the interval.
    s32 ret = !timer || !timer->root || interval == 0 || !func ? VORL_EPARAM
                                                               : timer->root->ops.modify(timer, repeat, interval, func, data);
    VORL_FUNCTR_RETURN(nullptr, 0, ret);
}

s32 vorl_start_timer(vorl_timer_t* timer) {
    VORL_FUNCTR_ENTER(nullptr, 0);
    // In v1, add_to first stops a started timer, so a second start becomes a restart from now.
    s32 ret = timer_op(timer, &vorl_timer_ops_t::add_to);
    VORL_FUNCTR_RETURN(nullptr, 0, ret);
}

s32 vorl_stop_timer(vorl_timer_t* timer) {
    VORL_FUNCTR_ENTER(nullptr, 0);
    s32 ret = timer_op(timer, &vorl_timer_ops_t::del_from);
    VORL_FUNCTR_RETURN(nullptr, 0, ret);
}

s32 vorl_destroy_timer(vorl_timer_t* timer) {
    VORL_FUNCTR_ENTER(nullptr, 0);
    s32 ret = VORL_OK;
    if (!timer || !timer->root) {
        ret = VORL_EPARAM;
    } else {
        // The manager pointer is read before destroy_timer frees the timer, and the reference is
        // dropped last, so the manager outlives every timer on it.
        vorl_timer_manager_t* manager = timer->root;
        manager->ops.del_from(timer);  // not running is fine
        manager->ops.destroy_timer(timer);
        put_manager(manager);
    }
    VORL_FUNCTR_RETURN(nullptr, 0, ret);
}
