// Hook registration on instances and the plug-in point of the debug-hook implementation.
#include "source/hook/vorl_hook.h"

#include "source/core/vorl_entry.h"

namespace {

const vorl_console_ops_t* g_console = nullptr;

const vorl_console_ops_t* console() { return __atomic_load_n(&g_console, __ATOMIC_ACQUIRE); }

bool on_list(const vorl_list_t* head, const vorl_hook* hook) {
    const vorl_list_t* pos;
    vorl_list_for_each(pos, head) {
        if (pos == &hook->node) return true;
    }
    return false;
}

// Changes the hook lists under the instance's writer lock and the walkers' own lock.
template <typename Body>
s32 change_lists(vorl_entry_t* entry, Body body) {
    SDL_RwlockWrlock(entry->rwlock);
    SDL_mutexP(entry->hooks_lock);
    s32 ret = body();
    SDL_mutexV(entry->hooks_lock);
    SDL_RwlockUnlock(entry->rwlock);
    return ret;
}

}  // namespace

s32 vorl_register_hook(vorl_entry_t* entry, vorl_hook* hook) {
    if (!entry || !hook || !hook->ext) return VORL_EPARAM;
    s32 point = hook->ext->hook_id;
    if (point < HK_POSTRECV || point > HK_PREFRAME) return VORL_EPARAM;
    if (vorl_list_linked(&hook->node)) return VORL_ECONFLICT;
    return change_lists(entry, [&] {
        vorl_list_add_tail(&hook->node, &entry->hooks[point]);
        return VORL_OK;
    });
}

s32 vorl_unregister_hook(vorl_entry_t* entry, vorl_hook* hook) {
    if (!entry || !hook || !hook->ext) return VORL_EPARAM;
    s32 point = hook->ext->hook_id;
    if (point < HK_POSTRECV || point > HK_PREFRAME) return VORL_EPARAM;
    return change_lists(entry, [&] {
        if (!on_list(&entry->hooks[point], hook)) return VORL_EPARAM;
        vorl_list_del(&hook->node);
        return VORL_OK;
    });
}

void vorl_unregister_hooks(vorl_entry_t* entry) {
    if (!entry) return;
    const vorl_console_ops_t* ops = console();
    if (ops && ops->unregister_hooks) {
        ops->unregister_hooks(entry);
        return;
    }
    change_lists(entry, [&] {
        for (s32 point = HK_POSTRECV; point <= HK_PREFRAME; ++point) {
            while (!vorl_list_empty(&entry->hooks[point])) vorl_list_del(entry->hooks[point].next);
        }
        return VORL_OK;
    });
}

void vorl_console_register(const vorl_console_ops_t* ops) { __atomic_store_n(&g_console, ops, __ATOMIC_RELEASE); }

void hook_reg_cmd(void) {
    vorl_console_reg_commands();
    const vorl_console_ops_t* ops = console();
    if (ops && ops->reg_cmd) ops->reg_cmd();
}

void hook_init(void) {
    const vorl_console_ops_t* ops = console();
    if (ops && ops->init) ops->init();
}

s32 init_entry_hook(vorl_entry_t* entry) {
    if (!entry) return VORL_EPARAM;
    const vorl_console_ops_t* ops = console();
    return ops && ops->init_entry ? ops->init_entry(entry) : VORL_OK;
}
