/*
 * vorl_system.h - the process state of the library and its lazy start-up.
 *
 * No initialisation is exported: the first reservation of a handle or construction of
 * an instance starts the library (vorl_init), every later call counts one more use, and
 * vorl_uninit takes one back. Threads, pools, registries and the handle table live as
 * long as the process; a start that failed is retried by the next call from the step
 * that failed.
 */
#ifndef SOURCE_CORE_VORL_SYSTEM_H
#define SOURCE_CORE_VORL_SYSTEM_H

#include "source/common/vorl_frame.h"
#include "source/common/vorl_pkt.h"
#include "source/common/vorl_timer.h"
#include "source/core/vorl_entry.h"
#include "source/core/vorl_pace_task.h"
#include "source/core/vorl_recv_task.h"
#include "source/core/vorl_send_task.h"
#include "source/os/vorl_os.h"
#include "source/os/vorl_types.h"

#define VORL_SYSTEM_ID_SIZE 24
#define VORL_TIMER_ROOT_PRECISE 10000
#define VORL_PKT_POOL_GLOBAL 4200
#define VORL_INIT_POLL_US 100000 /* a concurrent start is polled this often */

typedef struct vorl_task vorl_task_t;

typedef struct vorl_sys {
    char id[VORL_SYSTEM_ID_SIZE]; /* 8 hex digits from the clock, 12 from a MAC address */
    vorl_atomic_t initted;        /* use count */
    BOOL32 auto_avsync;
    vorl_entry_manager_t entry_manager;
    vorl_timer_manager_t* timer_root;
    vorl_task_t* policy_task; /* never set */
    struct send_task_pool send_task_pool;
    struct recv_task_pool recv_task_pool;
    pace_recv_task_pool_t recv_frame_pool;
    vorl_pkt_pool_t pkt_pool;
    vorl_frame_pool_t frame_pool;
} vorl_sys_t;

typedef enum vorl_endian {
    VORL_SYS_UNKNOW_ENDIAN = 0,
    VORL_SYS_LITTLE_ENDIAN = 1,
    VORL_SYS_BIG_ENDIAN = 2,
} vorl_endian_t;

VORL_EXTERN_C_BEGIN
VORL_API extern vorl_sys_t vorl_system;
VORL_API extern vorl_endian_t vorl_system_endian;
/* Takes one use back: 0 when this call brought the count to 0 (or it was 0), else 1.
 * Nothing is torn down. */
VORL_API s32 vorl_uninit(void);
VORL_EXTERN_C_END

/* Starts the library once, or counts one more use: VORL_OK, VORL_ENOTINITED when a
 * start that ran concurrently failed, or the failing step's code. */
s32 vorl_init(void);

/* Where the start-up looks for the drivers that switch FEC off (tests point it
 * elsewhere before the first start). */
extern const char* vorl_fec_probe_files[2];

/* The system id: 8 lower-case hex digits of the clock's two halves XORed, then the 12
 * upper-case hex digits of `mac` when given; written into `id` (24 bytes). */
void vorl_format_system_id(char* id, u64 now_us, const u8* mac);
/* Automatic audio/video synchronisation for the value of VORL_AUTO_AVSYNC (null when
 * unset): off only when the value starts with '0'. */
BOOL32 vorl_auto_avsync_from(const char* env);

#endif /* SOURCE_CORE_VORL_SYSTEM_H */
