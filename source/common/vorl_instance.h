/*
 * vorl_instance.h - the head that every layer record (media stage, packetizer,
 * adapter, transport, shaper, observer, policy, timer manager) begins with.
 */
#ifndef SOURCE_COMMON_VORL_INSTANCE_H
#define SOURCE_COMMON_VORL_INSTANCE_H

#include "source/common/vorl_list.h"
#include "source/os/vorl_os.h"
#include "source/os/vorl_types.h"

typedef struct vorl_instance {
    const char* name; /* the implementation's name */
    u32 id;           /* number given by the implementation */
    vorl_list_t node; /* link in the implementation's registry */
    vorl_atomic_t ref;/* holders of the layer record */
} vorl_instance_t;

#endif /* SOURCE_COMMON_VORL_INSTANCE_H */
