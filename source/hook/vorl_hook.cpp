// Hook registration on the core's lists, the console's debug state and the walk over
// every instance.
#include "source/hook/vorl_hook.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "source/common/vorl_console.h"
#include "source/common/vorl_core_services.h"
#include "source/common/vorl_log.h"
#include "source/hook/vorl_console_cmds.h"
#include "source/hook/vorl_hook_state.h"
#include "source/hook/vorl_hook_walk.h"
#include "source/hook/vorl_hooks.h"

// The wrapper callback watch state; -1 marks a field as unset, the value vorl_watch_reset puts
// back, while hook_reg_cmd overwrites handle, direction, operation and media at start-up.
std::atomic<intptr_t> cb_wrp_handle{-1};
std::atomic<u32> cb_wrp_send_or_recv{static_cast<u32>(-1)};
std::atomic<u32> cb_wrp_operate{static_cast<u32>(-1)};
std::atomic<u32> cv_wrp_audio_or_video{static_cast<u32>(-1)};
std::atomic<u32> cb_wrp_param{0};
std::atomic<BOOL32> cb_wrp_log{0};
std::atomic<s32> vorl_admin_mode{VORL_MODE_NORMAL};
std::atomic<u64> vorl_unlock_ts_us{0};
std::atomic<s32> vorl_display_preset{0};
std::atomic<s32> vorl_send_discard_span{0};
std::atomic<s32> vorl_recv_discard_span{0};
// Set to 1 by hook_reg_cmd unless VORL_CHECK_WRAPPER_LAT is 0; the 2000 microsecond threshold
// stays unless that variable holds a nonzero number.
std::atomic<s32> vorl_calc_wrap_latency{0};
std::atomic<u32> vorl_wrap_latency_threshold_us{2000};

namespace {

// Counts hook_init calls; hook_init_count reads it back.
std::atomic<u32> g_init_runs{0};

// Valid hook points form the closed range HK_POSTRECV..HK_PREFRAME, the same range
// hook_unregister_all walks.
bool point_ok(s32 point) { return point >= HK_POSTRECV && point <= HK_PREFRAME; }

// Two hooks are the same when the callback matches and both exts agree on hook_id, is_out_hook and
// file_path (compared up to the buffer size), so distinct ext objects with equal fields match; a
// node without an ext never matches.
bool same_identity(const vorl_hook* hook, vorl_hook_cb func, const hook_ext* ext) {
    return hook->func == func && hook->ext && hook->ext->hook_id == ext->hook_id &&
           hook->ext->is_out_hook == ext->is_out_hook &&
           strncmp(hook->ext->file_path, ext->file_path, sizeof(ext->file_path)) == 0;
}

// The release stored in each node made here: freeing the node also frees its ext, which the node
// owns once registration succeeds.
void release_node(vorl_hook* hook) {
    hook_ext_free(hook->ext);
    free(hook);
}

// Passed through core()->hook_lists to the body functions below, which receive the list head for
// the requested point.
struct Search {
    vorl_hook_cb func;
    const hook_ext* ext;
    vorl_list_t gone;  // the nodes taken off, released after the locks
    vorl_hook* node;   // the node to add
};

// Appends without checking for an equal hook; hook_apply checks with is_hook_registered first.
s32 add_body(vorl_list_t* head, void* ctx) {
    vorl_list_add_tail(&static_cast<Search*>(ctx)->node->node, head);
    return VORL_OK;
}

// Returns 1 at the first match, the value is_hook_registered compares the hook_lists result
// against, else 0.
s32 find_body(vorl_list_t* head, void* ctx) {
    auto* s = static_cast<Search*>(ctx);
    vorl_list_t* pos;
    vorl_list_for_each(pos, head) {
        if (same_identity(VORL_LIST_ENTRY(pos, vorl_hook, node), s->func, s->ext)) return 1;
    }
    return 0;
}

// Only the first match is moved, so a hook registered twice needs two calls; nodes go to gone and
// are released by release_gone after hook_lists has returned.
s32 remove_same_body(vorl_list_t* head, void* ctx) {
    auto* s = static_cast<Search*>(ctx);
    vorl_list_t *pos, *next;
    vorl_list_for_each_safe(pos, next, head) {
        if (same_identity(VORL_LIST_ENTRY(pos, vorl_hook, node), s->func, s->ext)) {
            vorl_list_move_tail(pos, &s->gone);
            break;
        }
    }
    return VORL_OK;
}

// Moves every node, in list order, to gone regardless of callback.
s32 remove_all_body(vorl_list_t* head, void* ctx) {
    auto* s = static_cast<Search*>(ctx);
    while (!vorl_list_empty(head)) vorl_list_move_tail(head->next, &s->gone);
    return VORL_OK;
}

// Each node is unlinked before its release runs; a node without a release is unlinked but not
// freed.
void release_gone(vorl_list_t* gone) {
    while (!vorl_list_empty(gone)) {
        vorl_hook* hook = VORL_LIST_ENTRY(gone->next, vorl_hook, node);
        vorl_list_del(&hook->node);
        if (hook->release) hook->release(hook);
    }
}

const vorl_core_services_t* core() { return vorl_core_services(); }

}  // namespace

// calloc leaves fp, lock, ready and file_path zero; the point is stored unchecked and validated
// only at registration.
hook_ext* hook_ext_new(s32 point) {
    auto* ext = static_cast<hook_ext*>(calloc(1, sizeof(hook_ext)));
    if (!ext) return nullptr;
    ext->hook_id = point;
    vorl_list_init(&ext->head);
    return ext;
}

// Accepts null; closes or destroys only the members that were set.
void hook_ext_free(hook_ext* ext) {
    if (!ext) return;
    if (ext->fp) fclose(ext->fp);
    if (ext->lock) SDL_DestroyMutex(ext->lock);
    if (ext->ready) SDL_DestroyCond(ext->ready);
    free(ext);
}

// Returns 1 with ext now owned by the new node, or 0 with ext still owned by the caller.
int hook_register_func(vorl_entry_t* entry, vorl_hook_cb func, hook_ext* ext) {
    if (!entry || !func || !ext || !point_ok(ext->hook_id) || !core()) {
        vorl_print("[hook_register_func]Input param error!\n");
        return 0;
    }
    auto* node = static_cast<vorl_hook*>(calloc(1, sizeof(vorl_hook)));
    if (!node) {
        vorl_print("[hook_register_func]malloc for a hook node failed!\n");
        return 0;
    }
    vorl_list_init(&node->node);
    node->func = func;
    node->ext = ext;
    node->release = release_node;
    Search s{func, ext, {}, node};
    if (core()->hook_lists(entry, ext->hook_id, TRUE, add_body, &s) != VORL_OK) {
        // Plain free rather than release_node, so the caller's ext survives the failure.
        free(node);
        vorl_print("[hook_register_func]Input param error!\n");
        return 0;
    }
    return 1;
}

// ext is only a search key here and stays with the caller; returns 1 even when nothing matched.
int hook_unregister_func(vorl_entry_t* entry, vorl_hook_cb func, hook_ext* ext) {
    if (!entry || !func || !ext || !point_ok(ext->hook_id) || !core()) {
        vorl_print("[hook_unregister_func]Input param error!\n");
        return 0;
    }
    Search s{func, ext, {}, nullptr};
    vorl_list_init(&s.gone);
    core()->hook_lists(entry, ext->hook_id, TRUE, remove_same_body, &s);
    release_gone(&s.gone);
    return 1;
}

int is_hook_registered(vorl_entry_t* entry, vorl_hook_cb func, hook_ext* ext) {
    if (!entry || !func || !ext || !point_ok(ext->hook_id) || !core()) {
        vorl_print("[is_hook_registered]Input param error!\n");
        return 0;
    }
    Search s{func, ext, {}, nullptr};
    // FALSE asks hook_lists for a walk that does not change the list.
    return core()->hook_lists(entry, ext->hook_id, FALSE, find_body, &s) == 1 ? 1 : 0;
}

int hook_unregister(vorl_entry_t* entry, s32 hook_id) {
    if (!entry || !point_ok(hook_id) || !core()) {
        vorl_print("[hook_unregister]Input param error!\n");
        return 0;
    }
    Search s{nullptr, nullptr, {}, nullptr};
    vorl_list_init(&s.gone);
    core()->hook_lists(entry, hook_id, TRUE, remove_all_body, &s);
    release_gone(&s.gone);
    return 1;
}

// Consumes ext on every path: it is freed in each branch except a successful registration, where
// the node keeps it. Already registered with enable TRUE leaves the hook as is and returns 1; not
// registered with enable FALSE also returns 1.
int hook_apply(vorl_entry_t* entry, vorl_hook_cb func, hook_ext* ext, BOOL32 enable) {
    if (!ext) return 0;
    if (is_hook_registered(entry, func, ext)) {
        if (!enable) hook_unregister_func(entry, func, ext);
        hook_ext_free(ext);
        return 1;
    }
    if (enable) {
        if (hook_register_func(entry, func, ext)) return 1;
        hook_ext_free(ext);
        return 0;
    }
    hook_ext_free(ext);
    return 1;
}

// Puts back the same values the fields start with.
void vorl_watch_reset(void) {
    cb_wrp_handle.store(-1);
    cb_wrp_operate.store(static_cast<u32>(-1));
    cb_wrp_param.store(0);
    cb_wrp_send_or_recv.store(static_cast<u32>(-1));
    cv_wrp_audio_or_video.store(static_cast<u32>(-1));
    cb_wrp_log.store(0);
}

// Returns the number of instances visited; action's result is ignored, and each instance stays
// referenced only while action runs.
s32 hook_for_each_entry(s32 (*action)(vorl_entry_t* entry, void* ctx), void* ctx) {
    const vorl_core_services_t* s = core();
    if (!s || !action) return 0;
    s32 count = 0;
    for (VORL_HANDLE handle = 1; handle < VORL_HOOK_MAX_HANDLE; ++handle) {
        vorl_entry_t* entry = s->entry_by_handle(handle);
        if (!entry) continue;  // never used, or gone meanwhile
        action(entry, ctx);
        s->put_entry(entry);
        ++count;
    }
    return count;
}

// Clears every point on every live instance, then resets the watch.
void hook_unregister_all(void) {
    hook_for_each_entry(
        [](vorl_entry_t* entry, void*) -> s32 {
            for (s32 point = HK_POSTRECV; point <= HK_PREFRAME; ++point) hook_unregister(entry, point);
            return VORL_OK;
        },
        nullptr);
    vorl_watch_reset();
}

namespace {

// A start-up variable read as a decimal number: false when unset; a value that is not a
// decimal number gets one warning line and counts as unset.
bool env_number(const char* name, unsigned long* value) {
    const char* text = getenv(name);
    if (!text) return false;
    char* end = nullptr;
    errno = 0;
    // Only text starting with a digit is parsed; otherwise end stays null and the value is
    // rejected, so a sign or leading space is refused. "12x" leaves end at 'x' and is refused;
    // values above 32 bits are refused too.
    unsigned long n = *text >= '0' && *text <= '9' ? strtoul(text, &end, 10) : 0;
    if (!end || *end != '\0' || errno != 0 || n > 0xFFFFFFFFul) {
        vorl_print("[hook_reg_cmd]%s=\"%.32s\" is not a decimal number, ignored\n", name, text);
        return false;
    }
    *value = n;
    return true;
}

}  // namespace

// n is reused for each variable; it is only read after env_number returned true, so a stale value
// never counts.
void hook_reg_cmd(void) {
    unsigned long n = 0;
    // 1. Core dumps stay as the host set them unless asked for.
    if (env_number("VORL_GENERATE_CORE", &n) && n == 1) qvvc(TRUE);
    // 2. The wrapper callback watch: inactive (operation 10), or timing frame callbacks.
    cb_wrp_handle.store(0);
    cb_wrp_send_or_recv.store(2);
    cb_wrp_operate.store(10);
    cv_wrp_audio_or_video.store(0);
    // With VORL_CHECK_CB_LAT=500, operation becomes 2, the parameter 500 and logging is turned on.
    if (env_number("VORL_CHECK_CB_LAT", &n) && n > 0) {
        cb_wrp_operate.store(2);
        cb_wrp_param.store(static_cast<u32>(n));
        cb_wrp_log.store(1);
    }
    // 3. The binding's call timing and its threshold.
    vorl_calc_wrap_latency.store(1);
    // VORL_CHECK_WRAPPER_LAT=0 turns the timing off; 3000 keeps it on with a 3000 microsecond
    // threshold; unset keeps 2000.
    if (env_number("VORL_CHECK_WRAPPER_LAT", &n)) {
        if (n == 0) {
            vorl_calc_wrap_latency.store(0);
        } else {
            vorl_wrap_latency_threshold_us.store(static_cast<u32>(n));
        }
    }
    vorl_qvac_load_default_key();
    // 4. The commands.
    hook_reg_commands();
}

void hook_init(void) { g_init_runs.fetch_add(1); }

u32 hook_init_count(void) { return g_init_runs.load(); }

// Applies the console defaults to one instance: the display preset always, each discard span only
// when nonzero and the instance has the matching packetizer (TRUE for send). Without core services
// it does nothing and still returns VORL_OK.
s32 init_entry_hook(vorl_entry_t* entry) {
    if (!entry) return VORL_EPARAM;
    const vorl_core_services_t* s = core();
    if (!s) return VORL_OK;
    hook_apply_preset(entry, vorl_display_preset.load());
    s32 span = vorl_send_discard_span.load();
    if (span != 0 && s->entry_has_packetizer(entry, TRUE)) hook_put_discard(entry, HK_PRESEND_BUF, static_cast<u32>(span));
    span = vorl_recv_discard_span.load();
    if (span != 0 && s->entry_has_packetizer(entry, FALSE)) hook_put_discard(entry, HK_POSTRECV, static_cast<u32>(span));
    return VORL_OK;
}
