// Statistics pass-through to the observer and the policy.
#include "source/core/vorl_netstat.h"

#include "source/core/vorl_entry.h"
#include "source/netobserver/vorl_netobserver.h"
#include "source/policy/vorl_policy.h"

namespace {

// An empty operation is not called: no implementation fills these tables yet.
template <typename Layer, typename Op>
s32 call_layer_op(Layer* layer, Op op, void* statis) {
    if (!layer) return VORL_EPARAM;
    return op ? op(layer, statis) : VORL_ENOTSUPP;
}

}  // namespace

s32 vorl_pull_netstat(vorl_entry_t* entry, vorl_net_statis_t* statis) {
    if (!entry) return VORL_EPARAM;
    vorl_observer_t* observer = entry->net_observer;
    return call_layer_op(observer, observer ? observer->ops.get_report : nullptr, statis);
}

s32 vorl_push_netstat(vorl_entry_t* entry, vorl_net_statis_t* statis) {
    if (!entry) return VORL_EPARAM;
    vorl_policy_t* policy = entry->net_policy;
    return call_layer_op(policy, policy ? policy->ops.recv_update : nullptr, statis);
}

s32 vorl_pull_module_netstat(vorl_entry_t*, netmodules_statis_t*) { return VORL_OK; }

s32 vorl_push_module_netstat(vorl_entry_t* entry, netmodules_statis_t* statis) {
    if (!entry) return VORL_EPARAM;
    vorl_observer_t* observer = entry->net_observer;
    return call_layer_op(observer, observer ? observer->ops.recv_update : nullptr, statis);
}
