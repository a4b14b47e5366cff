/*
 * vorl_entry_services.h - the core services (vorl_core_services.h) over the real
 * instances and the process state, for the network layers, the receive and send tasks
 * and the chains.
 */
#ifndef SOURCE_CORE_VORL_ENTRY_SERVICES_H
#define SOURCE_CORE_VORL_ENTRY_SERVICES_H

#include "source/common/vorl_core_services.h"

/* The table; its receive tasks and pools are the process's. */
const vorl_core_services_t* vorl_entry_services(void);
/* Installs the table (the start-up does this once its receive tasks run). */
void vorl_entry_services_register(void);

#endif /* SOURCE_CORE_VORL_ENTRY_SERVICES_H */
