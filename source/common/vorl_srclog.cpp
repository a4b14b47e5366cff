// Per-source limit of log lines, with one shared summary for sources beyond the table.
#include "source/common/vorl_srclog.h"

#include <string.h>

namespace {

// FNV-1a over the address bytes: enough to tell sources apart in the summary's count.
u32 key_hash(const u8* key, u32 key_len) {
    u32 h = 2166136261u;
    for (u32 i = 0; i < key_len; ++i) h = (h ^ key[i]) * 16777619u;
    return h;
}

u32 seen_count(const vorl_srclog_t* log) {
    u32 n = 0;
    for (u64 word : log->seen) n += static_cast<u32>(__builtin_popcountll(word));
    return n;
}

vorl_srclog_verdict_t overflow(vorl_srclog_t* log, const u8* key, u32 key_len, u64 now_us, vorl_srclog_note_t* note) {
    const u32 bit = key_hash(key, key_len) % VORL_SRCLOG_SEEN_BITS;
    log->seen[bit / 64] |= 1ull << (bit % 64);
    ++log->overflowed;
    // The first summary is due at once; later ones a period after the last.
    if (log->summary_us != 0 && now_us - log->summary_us < VORL_SRCLOG_PERIOD_US) return VORL_SRCLOG_QUIET;
    note->suppressed = log->overflowed;
    note->sources = seen_count(log);
    log->summary_us = now_us ? now_us : 1;
    log->overflowed = 0;
    memset(log->seen, 0, sizeof(log->seen));
    return VORL_SRCLOG_SUMMARY;
}

}  // namespace

vorl_srclog_verdict_t vorl_srclog_check(vorl_srclog_t* log, const void* key, u32 key_len, u64 now_us,
                                        vorl_srclog_note_t* note) {
    note->suppressed = 0;
    note->sources = 0;
    if (key_len > VORL_SRCLOG_KEY_MAX) key_len = VORL_SRCLOG_KEY_MAX;
    const u8* bytes = static_cast<const u8*>(key);
    vorl_srclog_slot_t* free_slot = nullptr;
    for (vorl_srclog_slot_t& slot : log->slots) {
        if (slot.key_len == key_len && key_len > 0 && memcmp(slot.key, bytes, key_len) == 0) {
            slot.seen_us = now_us;
            if (now_us - slot.last_us < VORL_SRCLOG_PERIOD_US) {
                ++slot.suppressed;
                return VORL_SRCLOG_QUIET;
            }
            note->suppressed = slot.suppressed;
            slot.suppressed = 0;
            slot.last_us = now_us;
            return VORL_SRCLOG_SOURCE;
        }
        // A slot never used, or one whose source has gone quiet, takes a newcomer.
        if (!free_slot && (slot.key_len == 0 || (now_us > slot.seen_us && now_us - slot.seen_us >= VORL_SRCLOG_IDLE_US)))
            free_slot = &slot;
    }
    if (!free_slot) return overflow(log, bytes, key_len, now_us, note);
    memcpy(free_slot->key, bytes, key_len);
    free_slot->key_len = key_len;
    free_slot->last_us = now_us;
    free_slot->seen_us = now_us;
    free_slot->suppressed = 0;
    return VORL_SRCLOG_SOURCE;
}
