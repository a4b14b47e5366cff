// The network observer record.
#include "source/netobserver/vorl_netobserver.h"

#include <cstdlib>

#include "source/common/vorl_layer.h"

s32 vorl_init_netobserver(void) { return VORL_OK; }

vorl_observer_t* netobserver_create_instance(vorl_observer_cfg_t*) {
    return static_cast<vorl_observer_t*>(calloc(1, sizeof(vorl_observer_t)));
}

// Null gives VORL_EPARAM; only the record itself is freed.
s32 netobserver_destroy_instance(vorl_observer_t* observer) {
    if (!observer) return VORL_EPARAM;
    free(observer);
    return VORL_OK;
}

void netobserver_get(vorl_observer_t* observer) { vorl_layer_get(observer); }
// Hands netobserver_destroy_instance to vorl_layer_put as the function that frees the record.
void netobserver_put(vorl_observer_t* observer) { vorl_layer_put(observer, netobserver_destroy_instance); }
