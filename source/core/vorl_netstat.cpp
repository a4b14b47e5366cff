// Statistics pass-through to the observer and the policy.
#include "source/core/vorl_netstat.h"

#include "source/core/vorl_entry.h"
#include "source/netobserver/vorl_netobserver.h"
#include "source/policy/vorl_policy.h"

namespace {

// An empty operation is not called: no implementation fills these tables yet.
template <typename Layer, typename Ops, typename Op>
s32 call_layer_op(Layer* layer, Op Ops::*field, void* statis) {
    // A missing observer or policy answers VORL_EPARAM, the same code the callers give for a
    // missing instance, so the caller cannot tell which of the two was absent.
    if (!layer) return VORL_EPARAM;
    // The member pointer selects the slot of the layer's operation table, so one helper serves the
    // observer's get_report and recv_update and the policy's recv_update alike.
    Op op = layer->ops.*field;
    return op ? op(layer, statis) : VORL_ENOTSUPP;
}

}  // namespace

s32 vorl_pull_netstat(vorl_entry_t* entry, vorl_net_statis_t* statis) {
    if (!entry) return VORL_EPARAM;
    return call_layer_op(entry->net_observer, &vorl_observer_ops_t::get_report, statis);
}

s32 vorl_push_netstat(vorl_entry_t* entry, vorl_net_statis_t* statis) {
    if (!entry) return VORL_EPARAM;
    return call_layer_op(entry->net_policy, &vorl_policy_ops_t::recv_update, statis);
}

s32 vorl_pull_module_netstat(vorl_entry_t*, netmodules_statis_t*) { return VORL_OK; }

s32 vorl_push_module_netstat(vorl_entry_t* entry, netmodules_statis_t* statis) {
    if (!entry) return VORL_EPARAM;
    // Module statistics go to the observer's recv_update, while vorl_push_netstat feeds the policy
    // instead.
    return call_layer_op(entry->net_observer, &vorl_observer_ops_t::recv_update, statis);
}
