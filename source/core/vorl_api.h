/*
 * vorl_api.h - the exported functions of the library that create, start, stop, reset and
 * destroy instances. Every function that takes a handle looks the instance up with a
 * reference for the call, traces its entry and exit and answers VORL_EPARAM for a
 * handle that names no instance.
 */
#ifndef SOURCE_CORE_VORL_API_H
#define SOURCE_CORE_VORL_API_H

#include "source/common/vorl_types.h"

VORL_EXTERN_C_BEGIN

/* A new instance with a send half for `send_media_type` and a receive half for
 * `recv_media_type` (a type selects a half when its low 16 bits are at most 127 or
 * 255); -1 on failure. The live and data forms have no feedback adapters. */
VORL_API VORL_HANDLE vorl_create_rt_instance(u32 send_media_type, u32 recv_media_type);
VORL_API VORL_HANDLE vorl_create_live_instance(u32 send_media_type, u32 recv_media_type);
VORL_API VORL_HANDLE vorl_create_data_instance(u32 send_media_type, u32 recv_media_type);

/* Start and stop a half: VORL_ENOTSUPP without it; starting a started half (stopping a
 * stopped one) does nothing; a layer's failure leaves the half as it was and is
 * returned. The reset clears the half's layers; failures are only logged. */
VORL_API s32 vorl_start_send(VORL_HANDLE handle);
VORL_API s32 vorl_stop_send(VORL_HANDLE handle);
VORL_API s32 vorl_reset_send(VORL_HANDLE handle);
VORL_API s32 vorl_start_recv(VORL_HANDLE handle);
VORL_API s32 vorl_stop_recv(VORL_HANDLE handle);
VORL_API s32 vorl_reset_recv(VORL_HANDLE handle);

/* Takes the instance out of its tasks and its handle; it is destroyed when the last
 * reference (a call in progress elsewhere) goes. */
VORL_API s32 vorl_destroy_instance(VORL_HANDLE handle);

/* The send data adapter's shaper bypass (audio) and its forced form; VORL_OK also
 * without the adapter. */
VORL_API s32 vorl_skip_aqos(VORL_HANDLE handle, BOOL32 enable);
VORL_API s32 vorl_skip_aqos_force(VORL_HANDLE handle, BOOL32 enable);

VORL_EXTERN_C_END

#endif /* SOURCE_CORE_VORL_API_H */
