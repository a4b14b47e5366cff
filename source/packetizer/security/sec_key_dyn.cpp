// The key providers: "SEC_KEY_DEF" serves static keys through the generic operations,
// "SEC_KEY_DYNAMIC" keys that the application changes by id through its callbacks.
#include <stdlib.h>
#include <string.h>

#include "source/common/vorl_log.h"
#include "source/packetizer/security/vorl_sec.h"

namespace {

// impl holds the provider's state. It is null until dyn_create_instance succeeds, and null again
// after dyn_destroy_instance.
vorl_sec_key_dyn_ins_t* dyn_of(vorl_sec_key_t* key) { return static_cast<vorl_sec_key_dyn_ins_t*>(key->impl); }

s32 dyn_create_instance(vorl_sec_key_t* key, vorl_crypt_key_cfg_t* cfg) {
    if (!key || !cfg) return VORL_EPARAM;
    // Only rekeying by id is accepted. Any other mode makes accept_key pass this result back, so
    // the key creation fails.
    if (cfg->rekey_cfg.rekey_mode != VORL_REKEY_MODE_BY_ID) return VORL_ENOTSUPP;
    // calloc zeroes the state, so no time or id is recorded before the first rekey.
    auto* ins = static_cast<vorl_sec_key_dyn_ins_t*>(calloc(1, sizeof(vorl_sec_key_dyn_ins_t)));
    if (!ins) return VORL_ENOMEMORY;
    ins->mode = VORL_REKEY_MODE_BY_ID;
    ins->u.by_id.intv = cfg->rekey_cfg.cfg.by_id.intv;
    // The callbacks and lengths are copied into the key record, where dyn_check and dyn_get_cfg
    // read them. The rate state stays in ins.
    vorl_sec_rekey_cfg_t* rk = &key->cfg.rekey_cfg;
    rk->rekey_type = cfg->rekey_cfg.rekey_mode;
    rk->ctx = cfg->rekey_cfg.ctx;
    rk->alloc_key = cfg->rekey_cfg.alloc_key;
    rk->find_key = cfg->rekey_cfg.find_key;
    rk->cfg.by_id.rekey_rate = cfg->rekey_cfg.cfg.by_id.rekey_rate;
    // The id is at most as long as the state's last-id area.
    rk->cfg.by_id.id_len = cfg->rekey_cfg.cfg.by_id.id_len > sizeof(ins->u.by_id.last_id)
                               ? static_cast<u16>(sizeof(ins->u.by_id.last_id))
                               : cfg->rekey_cfg.cfg.by_id.id_len;
    rk->cfg.by_id.len_after_id = cfg->rekey_cfg.cfg.by_id.len_after_id;
    // No id buffer is kept; dyn_get_cfg fills the caller's own buffer instead.
    rk->cfg.by_id.id_buf = nullptr;
    key->impl = ins;
    return VORL_OK;
}

s32 dyn_destroy_instance(vorl_sec_key_t* key) {
    if (!key) return VORL_EPARAM;
    // Only the provider state is freed here. destroy_part frees the key record and its lock after
    // this returns.
    free(key->impl);
    key->impl = nullptr;
    return VORL_OK;
}

s32 dyn_get_cfg(vorl_sec_key_t* key, vorl_crypt_key_cfg_t* cfg) {
    vorl_sec_key_dyn_ins_t* ins = dyn_of(key);
    if (!ins) return VORL_ENOTINITED;
    const vorl_sec_rekey_cfg_t& rk = key->cfg.rekey_cfg;
    cfg->rekey_cfg.rekey_mode = rk.rekey_type;
    cfg->rekey_cfg.ctx = rk.ctx;
    cfg->rekey_cfg.alloc_key = rk.alloc_key;
    cfg->rekey_cfg.find_key = rk.find_key;
    cfg->rekey_cfg.cfg.by_id.rekey_rate = rk.cfg.by_id.rekey_rate;
    cfg->rekey_cfg.cfg.by_id.id_len = rk.cfg.by_id.id_len;
    cfg->rekey_cfg.cfg.by_id.len_after_id = rk.cfg.by_id.len_after_id;
    cfg->rekey_cfg.cfg.by_id.intv = ins->u.by_id.intv;
    // The last id goes out only when the caller supplies a buffer, and that buffer must hold
    // id_len bytes.
    if (cfg->rekey_cfg.cfg.by_id.id_buf)
        memcpy(cfg->rekey_cfg.cfg.by_id.id_buf, ins->u.by_id.last_id, rk.cfg.by_id.id_len);
    return VORL_OK;
}

// The checks both rekey operations share; VORL_OK when the callback may run.
s32 dyn_check(vorl_sec_key_t* key, u8* key_buf, u16* key_len, u8* id, u16 id_len) {
    if (!key_buf || !key_len || !id) return VORL_EPARAM;
    // Both lengths must equal the configured ones. Because id_len was capped to the size of
    // last_id at creation, this also keeps the later copies into last_id within bounds.
    if (id_len != key->cfg.rekey_cfg.cfg.by_id.id_len || *key_len != key->cfg.key_len) return VORL_ECONFLICT;
    return VORL_OK;
}

s32 dyn_rekey_find(vorl_sec_key_t* key, vorl_pkt_t* packet, u8* key_buf, u16* key_len, u8* id, u16 id_len) {
    vorl_sec_key_dyn_ins_t* ins = dyn_of(key);
    if (!ins) return VORL_ENOTINITED;
    // Rekeying by sequence number is reported as unsupported rather than as uninitialised.
    if (ins->mode == VORL_REKEY_MODE_BY_SN) return VORL_ENOTSUPP;
    if (ins->mode != VORL_REKEY_MODE_BY_ID) return VORL_ENOTINITED;
    s32 ret = dyn_check(key, key_buf, key_len, id, id_len);
    if (ret != VORL_OK) return ret;
    const vorl_sec_rekey_cfg_t& rk = key->cfg.rekey_cfg;
    if (!rk.find_key || !rk.ctx) return VORL_ENOTINITED;
    // With a nonzero interval, asking again for the id already in use returns VORL_ERATELIMIT
    // without calling the application.
    if (ins->u.by_id.intv != 0 && memcmp(id, ins->u.by_id.last_id, id_len) == 0) return VORL_ERATELIMIT;
    // The callback gets the key length as its capacity and reports the length it wrote, which is
    // checked next.
    if (rk.find_key(rk.ctx, key_buf, key_len, id, id_len) != 0) return VORL_EUNDEF;
    if (*key_len != key->cfg.key_len) {
        VORL_LOG_ERROR(nullptr, -1, "[h=%d]find key by id get different key_len cfg:%hu, get:%hu\n",
                       static_cast<int>(key->cfg.handle), key->cfg.key_len, *key_len);
        return VORL_EUNDEF;
    }
    // The packet's timestamp and the id are recorded only after every check has passed, so a
    // failed lookup keeps the previous state.
    ins->u.by_id.last = packet->pkt.ts;
    memcpy(ins->u.by_id.last_id, id, id_len);
    return VORL_OK;
}

s32 dyn_rekey_alloc(vorl_sec_key_t* key, vorl_pkt_t* packet, u8* key_buf, u16* key_len, u8* id, u16* id_len) {
    vorl_sec_key_dyn_ins_t* ins = dyn_of(key);
    if (!ins || ins->mode != VORL_REKEY_MODE_BY_ID) return VORL_ENOTINITED;
    if (!id_len) return VORL_EPARAM;
    s32 ret = dyn_check(key, key_buf, key_len, id, *id_len);
    if (ret != VORL_OK) return ret;
    const vorl_sec_rekey_cfg_t& rk = key->cfg.rekey_cfg;
    if (!rk.alloc_key || !rk.ctx) return VORL_EUNDEF;
    u16 want = rk.cfg.by_id.id_len;
    // With a nonzero interval, when the stored time is at or beyond intv plus the packet's
    // timestamp, the previous id is handed back with VORL_ERATELIMIT and no new key is fetched.
    if (ins->u.by_id.intv != 0 && ins->u.by_id.last >= ins->u.by_id.intv + packet->pkt.ts) {
        memcpy(id, ins->u.by_id.last_id, want);
        return VORL_ERATELIMIT;
    }
    if (want < 125) memset(ins->u.by_id.last_id + want, 0, 4);
    // got_id goes in as the expected length. The callback writes its new id directly into last_id
    // and reports how long it is, so last_id changes as soon as the callback runs.
    u16 got_id = want;
    if (rk.alloc_key(rk.ctx, key_buf, key_len, ins->u.by_id.last_id, &got_id) != 0) return VORL_EUNDEF;
    if (got_id != want) {
        VORL_LOG_ERROR(nullptr, -1, "[h=%d]alloc key by id get different id_len cfg:%hu, get:%hu\n",
                       static_cast<int>(key->cfg.handle), want, got_id);
        return VORL_EUNDEF;
    }
    if (*key_len != key->cfg.key_len) {
        VORL_LOG_ERROR(nullptr, -1, "[h=%d]alloc key by id get different key_len cfg:%hu, get:%hu\n",
                       static_cast<int>(key->cfg.handle), key->cfg.key_len, *key_len);
        return VORL_EUNDEF;
    }
    // The caller's id buffer receives the new id only after both lengths have matched the
    // configuration.
    memcpy(id, ins->u.by_id.last_id, want);
    *id_len = want;
    // The time is stored last, so it always marks the most recent fully successful allocation.
    ins->u.by_id.last = packet->pkt.ts;
    return VORL_OK;
}

// Configuration and state; the key and the ids stay out of the console.
void dyn_dump_cfg(vorl_sec_key_t* key, const char* prefix) {
    vorl_sec_key_dyn_ins_t* ins = dyn_of(key);
    const vorl_sec_rekey_cfg_t& rk = key->cfg.rekey_cfg;
    // The key type is printed before ins is checked, so an uninitialised provider still shows its
    // type.
    vorl_print("%skey_type=%hhu(%s)\n", prefix, key->cfg.key_type, vorl_crypt_key_name(key->cfg.key_type));
    if (!ins) return;
    if (ins->mode == VORL_REKEY_MODE_BY_ID) {
        // Only pointers and sizes are printed here; neither the key bytes nor the ids appear.
        vorl_print("%sconfig(type=%hhu(%s) intv=%hhu idLen=%hu lenAfterId=%hu ctx=0x%p alloc_cb=0x%p find_cb=0x%p)\n",
                   prefix, rk.rekey_type, vorl_crypt_rekey_mode_name(rk.rekey_type), rk.cfg.by_id.rekey_rate,
                   rk.cfg.by_id.id_len, rk.cfg.by_id.len_after_id, rk.ctx, reinterpret_cast<void*>(rk.alloc_key),
                   reinterpret_cast<void*>(rk.find_key));
        vorl_print("%sstatus(last=%llu intv=%llu idLen=%hu)\n%skey_len=%hu\n", prefix,
                   static_cast<unsigned long long>(ins->u.by_id.last), static_cast<unsigned long long>(ins->u.by_id.intv),
                   rk.cfg.by_id.id_len, prefix, key->cfg.key_len);
    } else if (ins->mode == VORL_REKEY_MODE_BY_SN) {
        vorl_print("%sconfig(mode=%hhu(%s) ctx=0x%p alloc_cb=0x%p find_cb=0x%p)\n", prefix, rk.rekey_type,
                   vorl_crypt_rekey_mode_name(rk.rekey_type), rk.ctx, reinterpret_cast<void*>(rk.alloc_key),
                   reinterpret_cast<void*>(rk.find_key));
        vorl_print("%sstatus(from_sn=%llu to_sn=%llu roc=%u high_sn=%hu)\n%skey_len=%hu\n", prefix,
                   static_cast<unsigned long long>(ins->u.by_sn.from_sn),
                   static_cast<unsigned long long>(ins->u.by_sn.to_sn), ins->u.by_sn.roc, ins->u.by_sn.high_sn, prefix,
                   key->cfg.key_len);
    } else {
        vorl_print("%sunknown rekey type %d\n", prefix, static_cast<int>(ins->mode));
    }
}

// This provider has no operations, so each call on its keys falls back to the generic code in the
// registry, which reads and writes the key bytes held in the record.
vorl_sec_key_t g_key_def = {{"SEC_KEY_DEF", 0, {nullptr, nullptr}, {1}}, nullptr, {VORL_CRYPT_KEY_NULL, 0, {0}, 0, {}},
                            {}, nullptr};

// get_key and set_key are null, so the generic code answers for them. sec_key_get_key reports a
// length of 0 for a DYNAMIC key, and sec_key_set_key stores the bytes in the record.
vorl_sec_key_t g_key_dyn = {{"SEC_KEY_DYNAMIC", 0, {nullptr, nullptr}, {1}},
                            nullptr,
                            {VORL_CRYPT_KEY_DYNAMIC, 0, {0}, 0, {}},
                            {dyn_create_instance, dyn_destroy_instance, nullptr, nullptr, dyn_get_cfg, dyn_rekey_alloc,
                             dyn_rekey_find, dyn_dump_cfg},
                            nullptr};

s32 key_init(vorl_sec_key_t* impl) {
    // register_part does not require operations from key providers, which is what lets g_key_def
    // register with none.
    if (!impl->rwlock) impl->rwlock = SDL_CreateRwlock();
    if (!impl->rwlock) return VORL_EUNDEF;
    return sec_key_register_impl(impl);
}

}  // namespace

s32 sec_key_null_init(void) { return key_init(&g_key_def); }
s32 sec_key_dyn_init(void) { return key_init(&g_key_dyn); }
