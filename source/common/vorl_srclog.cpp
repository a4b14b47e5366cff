// Per-source limit of log lines.
#include "source/common/vorl_srclog.h"

#include <string.h>

BOOL32 vorl_srclog_due(vorl_srclog_t* log, const void* key, u32 key_len, u64 now_us, u32* suppressed) {
    if (key_len > VORL_SRCLOG_KEY_MAX) key_len = VORL_SRCLOG_KEY_MAX;
    vorl_srclog_slot_t* victim = nullptr;
    for (vorl_srclog_slot_t& slot : log->slots) {
        if (slot.key_len == key_len && key_len > 0 && memcmp(slot.key, key, key_len) == 0) {
            if (now_us - slot.last_us < VORL_SRCLOG_PERIOD_US) {
                ++slot.suppressed;
                return FALSE;
            }
            *suppressed = slot.suppressed;
            slot.suppressed = 0;
            slot.last_us = now_us;
            return TRUE;
        }
        // A free slot, else the one whose last line is oldest.
        if (!victim || (victim->key_len != 0 && (slot.key_len == 0 || slot.last_us < victim->last_us))) victim = &slot;
    }
    memcpy(victim->key, key, key_len);
    victim->key_len = key_len;
    victim->last_us = now_us;
    victim->suppressed = 0;
    *suppressed = 0;
    return TRUE;
}
