// The registries of packet formats, algorithms and key providers, and the generic
// operations on their instances.
#include <stdlib.h>
#include <string.h>

#include "source/common/vorl_layer.h"
#include "source/common/vorl_log.h"
#include "source/common/vorl_registry.h"
#include "source/packetizer/security/vorl_sec.h"

namespace {

// There is one registry per kind of part. Each is set up by its vorl_init_sec_* function, and
// registering into one before that returns VORL_ENOTINITED.
vorl_registry_t g_pkt_registry;
vorl_registry_t g_algo_registry;
vorl_registry_t g_key_registry;

template <typename Part>
struct OfferOf {
    Part* part;
    void* cfg;
};

// A zeroed part with its lock; `accept` offers it to each registered implementation
// (under the part's writer lock and the registry mutex) and copies the table of the
// first that takes it. Null when none does, with nothing left behind.
template <typename Part>
Part* create_part(vorl_registry_t* registry, void (*prepare)(Part*, void*), BOOL32 (*accept)(vorl_instance_t*, void*),
                  void* cfg) {
    auto* part = static_cast<Part*>(calloc(1, sizeof(Part)));
    if (!part) return nullptr;
    part->rwlock = SDL_CreateRwlock();
    if (!part->rwlock) {
        free(part);
        return nullptr;
    }
    // prepare copies the type from the configuration before any implementation sees the part,
    // because their create_instance functions check that type.
    prepare(part, cfg);
    OfferOf<Part> offer{part, cfg};
    vorl_instance_t* found = nullptr;
    // Holding the writer lock keeps other callers off the part while an implementation fills in
    // its operations.
    vorl_layer_locked(part, true, [&]() -> s32 {
        found = vorl_registry_first(registry, accept, &offer);
        return VORL_OK;
    });
    if (found) return part;
    SDL_DestroyRwlock(part->rwlock);
    free(part);
    return nullptr;
}

template <typename Part>
s32 destroy_part(Part* part) {
    if (!part) return VORL_EPARAM;
    // A part that is still referenced is left untouched, and VORL_EBUSY is returned.
    if (vorl_atomic_read(&part->instance.ref) != 0) return VORL_EBUSY;
    s32 ret = vorl_layer_locked(part, true, [&]() -> s32 {
        // The implementation's destroy runs under the writer lock, so it waits for any call
        // holding the reader lock. Its result is returned, but the part is freed either way.
        return part->ops.destroy_instance ? part->ops.destroy_instance(part) : VORL_OK;
    });
    SDL_DestroyRwlock(part->rwlock);
    free(part);
    return ret;
}

template <typename Part>
s32 register_part(vorl_registry_t* registry, Part* impl, bool needs_ops) {
    if (!impl) return VORL_EPARAM;
    if (!registry->lock) return VORL_ENOTINITED;
    // Packet formats and algorithms must supply create and destroy, while key providers may omit
    // them.
    if (needs_ops && (!impl->ops.create_instance || !impl->ops.destroy_instance)) return VORL_EPARAM;
    s32 ret = vorl_registry_add(registry, &impl->instance);
    return ret == VORL_ECONFLICT ? VORL_OK : ret;  // a second start-up finds it in place
}

// ---- packet formats ----

void prepare_pkt(vorl_sec_pkt_t* pkt, void* cfg) {
    // Only the RTP channel's packet type is used to choose the format.
    pkt->pkt_type = static_cast<vorl_crypt_cfg_t*>(cfg)->crypt_rtp.pkt_cfg.pkt_type;
}

BOOL32 accept_pkt(vorl_instance_t* head, void* arg) {
    auto* offer = static_cast<OfferOf<vorl_sec_pkt_t>*>(arg);
    auto* impl = reinterpret_cast<vorl_sec_pkt_t*>(head);
    // register_part guarantees that create_instance is present for every registered format. A
    // refusal moves the search on to the next implementation.
    if (impl->ops.create_instance(offer->part, static_cast<vorl_crypt_cfg_t*>(offer->cfg)) != VORL_OK) return FALSE;
    // Copying the table makes later calls on this part go straight to the implementation. The name
    // points at the implementation's string rather than at a copy.
    offer->part->ops = impl->ops;
    offer->part->instance.name = impl->instance.name;
    return TRUE;
}

// ---- algorithms ----

void prepare_algo(vorl_sec_algo_t* algo, void* cfg) {
    algo->algo_type = static_cast<vorl_crypt_algo_cfg_t*>(cfg)->algo_type;
    // The alignment is fixed at 16 for every algorithm; zav_encrypt requires this much room beyond
    // the packet.
    algo->alignment = 16;
}

BOOL32 accept_algo(vorl_instance_t* head, void* arg) {
    auto* offer = static_cast<OfferOf<vorl_sec_algo_t>*>(arg);
    auto* impl = reinterpret_cast<vorl_sec_algo_t*>(head);
    if (impl->ops.create_instance(offer->part) != VORL_OK) return FALSE;
    offer->part->ops = impl->ops;
    offer->part->instance.name = impl->instance.name;
    return TRUE;
}

// ---- key providers ----

// A static key is served by the provider of type 0 or 1; any other type by its own.
BOOL32 provider_fits(const vorl_sec_key_t* impl, u8 key_type) {
    // A request for STATIC matches a provider typed NULL or STATIC, so g_key_def serves it. A
    // DYNAMIC request matches only g_key_dyn.
    if (key_type == VORL_CRYPT_KEY_STATIC)
        return impl->cfg.key_type == VORL_CRYPT_KEY_NULL || impl->cfg.key_type == VORL_CRYPT_KEY_STATIC;
    return impl->cfg.key_type == key_type;
}

struct KeyOffer {
    vorl_sec_key_t* part;
    vorl_crypt_key_cfg_t* cfg;
    // result starts as VORL_ENOTSUPP, so a search that finds no fitting provider makes the
    // creation fail.
    s32 result;
};

BOOL32 accept_key(vorl_instance_t* head, void* arg) {
    auto* offer = static_cast<KeyOffer*>(arg);
    auto* impl = reinterpret_cast<vorl_sec_key_t*>(head);
    if (!provider_fits(impl, offer->cfg->key_type)) return FALSE;
    offer->part->ops = impl->ops;
    offer->part->instance.name = impl->instance.name;
    // The table is copied before create_instance runs, so the provider's create already sees its
    // own operations on the part. A provider without create accepts the key as it is.
    offer->result = impl->ops.create_instance ? impl->ops.create_instance(offer->part, offer->cfg) : VORL_OK;
    return TRUE;  // the first fitting provider decides, accepting or not
}

}  // namespace

// Each vorl_init_sec_* function sets up its registry first and then registers the built-in
// implementation into it. These functions must run before any create call can find an
// implementation.
s32 vorl_init_sec_pkt(void) {
    s32 ret = vorl_registry_init(&g_pkt_registry);
    if (ret != VORL_OK) return ret;
    ret = sec_pkt_h235_init();
    if (ret != VORL_OK) vorl_print("init h235 sec pkt failed with %d\n", static_cast<int>(ret));
    return ret;
}

s32 vorl_init_sec_algo(void) {
    s32 ret = vorl_registry_init(&g_algo_registry);
    if (ret != VORL_OK) return ret;
    ret = sec_algo_zavencrypt_init();
    if (ret != VORL_OK) vorl_print("init h235 sec pkt failed with %d\n", static_cast<int>(ret));
    return ret;
}

s32 vorl_init_sec_key(void) {
    s32 ret = vorl_registry_init(&g_key_registry);
    if (ret != VORL_OK) return ret;
    // The default provider is registered before the dynamic one, and a failure stops before the
    // second is registered.
    ret = sec_key_null_init();
    if (ret != VORL_OK) {
        vorl_print("init h235 sec pkt failed with %d\n", static_cast<int>(ret));
        return ret;
    }
    ret = sec_key_dyn_init();
    if (ret != VORL_OK) vorl_print("init dynamic key failed with %d\n", static_cast<int>(ret));
    return ret;
}

s32 sec_pkt_register_impl(vorl_sec_pkt_t* impl) { return register_part(&g_pkt_registry, impl, true); }
s32 sec_algo_register_impl(vorl_sec_algo_t* impl) { return register_part(&g_algo_registry, impl, true); }
s32 sec_key_register_impl(vorl_sec_key_t* impl) { return register_part(&g_key_registry, impl, false); }

vorl_sec_pkt_t* sec_pkt_create_instance(vorl_crypt_cfg_t* cfg) {
    if (!cfg) return nullptr;
    return create_part<vorl_sec_pkt_t>(&g_pkt_registry, prepare_pkt, accept_pkt, cfg);
}

vorl_sec_algo_t* sec_algo_create_instance(vorl_crypt_algo_cfg_t* cfg) {
    if (!cfg) return nullptr;
    return create_part<vorl_sec_algo_t>(&g_algo_registry, prepare_algo, accept_algo, cfg);
}

vorl_sec_key_t* sec_key_create_instance(vorl_crypt_key_cfg_t* cfg) {
    // Every key type except DYNAMIC needs key bytes. The length limit bounds the copy into the
    // record below.
    if (!cfg || (cfg->key_type != VORL_CRYPT_KEY_DYNAMIC && !cfg->key)) return nullptr;
    if (cfg->key_len > VORL_CRYPT_MAX_KEY_LEN) return nullptr;
    auto* key = static_cast<vorl_sec_key_t*>(calloc(1, sizeof(vorl_sec_key_t)));
    if (!key) return nullptr;
    key->rwlock = SDL_CreateRwlock();
    if (!key->rwlock) {
        free(key);
        return nullptr;
    }
    // Type, length and handle are set before the offer because providers read them; for example,
    // dyn_check compares against key_len.
    key->cfg.key_type = cfg->key_type;
    key->cfg.key_len = cfg->key_len;
    key->cfg.handle = cfg->handle;
    if (cfg->key) memcpy(key->cfg.key, cfg->key, cfg->key_len);
    KeyOffer offer{key, cfg, VORL_ENOTSUPP};
    vorl_instance_t* found = nullptr;
    vorl_layer_locked(key, true, [&]() -> s32 {
        found = vorl_registry_first(&g_key_registry, accept_key, &offer);
        return VORL_OK;
    });
    // Creation succeeds only when a fitting provider was found and its create returned VORL_OK.
    if (found && offer.result == VORL_OK) return key;
    // The key bytes go with the record.
    memset(key->cfg.key, 0, sizeof(key->cfg.key));
    SDL_DestroyRwlock(key->rwlock);
    free(key);
    return nullptr;
}

s32 sec_pkt_destroy_instance(vorl_sec_pkt_t* pkt) { return destroy_part(pkt); }
s32 sec_algo_destroy_instance(vorl_sec_algo_t* algo) { return destroy_part(algo); }

s32 sec_key_destroy_instance(vorl_sec_key_t* key) {
    // The bytes are wiped only when destroy_part will go ahead. A key that is still referenced
    // keeps its bytes and gets VORL_EBUSY.
    if (key && vorl_atomic_read(&key->instance.ref) == 0) memset(key->cfg.key, 0, sizeof(key->cfg.key));
    return destroy_part(key);
}

s32 sec_pkt_get_cfg(vorl_sec_pkt_t* pkt, vorl_crypt_pkt_cfg_t* cfg) {
    if (!pkt || !cfg) return VORL_EPARAM;
    return vorl_layer_locked(pkt, false, [&]() -> s32 {
        cfg->pkt_type = pkt->pkt_type;
        return VORL_OK;
    });
}

s32 sec_algo_get_cfg(vorl_sec_algo_t* algo, vorl_crypt_algo_cfg_t* cfg) {
    if (!algo || !cfg) return VORL_EPARAM;
    return vorl_layer_locked(algo, false, [&]() -> s32 {
        cfg->algo_type = algo->algo_type;
        return VORL_OK;
    });
}

s32 sec_key_get_cfg(vorl_sec_key_t* key, vorl_crypt_key_cfg_t* cfg) {
    if (!key || !cfg) return VORL_EPARAM;
    return vorl_layer_locked(key, false, [&]() -> s32 {
        // cfg->key_len is the buffer's capacity on entry and the stored length on return. A short
        // buffer fails before anything is written, and a null buffer receives only the type,
        // length and handle.
        if (cfg->key && cfg->key_len < key->cfg.key_len) return VORL_ESMALLBUF;
        cfg->key_type = key->cfg.key_type;
        if (cfg->key) memcpy(cfg->key, key->cfg.key, key->cfg.key_len);
        cfg->key_len = key->cfg.key_len;
        cfg->handle = key->cfg.handle;
        // A provider with get_cfg adds its own settings after the common fields.
        return key->ops.get_cfg ? key->ops.get_cfg(key, cfg) : VORL_OK;
    });
}

namespace {

// op is a member pointer into the operations table, so one function serves all four packet
// operations. A missing entry returns VORL_ENOTINITED.
s32 pkt_call(vorl_sec_pkt_op vorl_sec_pkt_ops_t::*op, vorl_sec_pkt_t* pkt, vorl_sec_key_t* key,
             vorl_sec_algo_t* cipher, vorl_sec_algo_t* auth, vorl_pkt_t* packet) {
    if (!pkt || !packet) return VORL_EPARAM;
    // The reader lock lets several packets go through at once, while destroy_part, which takes the
    // writer lock, waits for them to finish.
    return vorl_layer_locked(pkt, false, [&]() -> s32 {
        return pkt->ops.*op ? (pkt->ops.*op)(pkt, key, cipher, auth, packet) : VORL_ENOTINITED;
    });
}

typedef s32 (*algo_op)(vorl_sec_algo_t*, vorl_sec_key_t*, vorl_pkt_t*);
s32 algo_call(algo_op vorl_sec_algo_ops_t::*op, vorl_sec_algo_t* algo, vorl_sec_key_t* key, vorl_pkt_t* packet) {
    if (!algo || !key || !packet) return VORL_EPARAM;
    return vorl_layer_locked(algo, false, [&]() -> s32 {
        return algo->ops.*op ? (algo->ops.*op)(algo, key, packet) : VORL_ENOTINITED;
    });
}

}  // namespace

s32 sec_pkt_protect(vorl_sec_pkt_t* pkt, vorl_sec_key_t* key, vorl_sec_algo_t* cipher, vorl_sec_algo_t* auth,
                    vorl_pkt_t* packet) {
    return pkt_call(&vorl_sec_pkt_ops_t::protect, pkt, key, cipher, auth, packet);
}
s32 sec_pkt_unprotect(vorl_sec_pkt_t* pkt, vorl_sec_key_t* key, vorl_sec_algo_t* cipher, vorl_sec_algo_t* auth,
                      vorl_pkt_t* packet) {
    return pkt_call(&vorl_sec_pkt_ops_t::unprotect, pkt, key, cipher, auth, packet);
}
s32 sec_pkt_protect_rtcp(vorl_sec_pkt_t* pkt, vorl_sec_key_t* key, vorl_sec_algo_t* cipher, vorl_sec_algo_t* auth,
                         vorl_pkt_t* packet) {
    return pkt_call(&vorl_sec_pkt_ops_t::protect_rtcp, pkt, key, cipher, auth, packet);
}
s32 sec_pkt_unprotect_rtcp(vorl_sec_pkt_t* pkt, vorl_sec_key_t* key, vorl_sec_algo_t* cipher, vorl_sec_algo_t* auth,
                           vorl_pkt_t* packet) {
    return pkt_call(&vorl_sec_pkt_ops_t::unprotect_rtcp, pkt, key, cipher, auth, packet);
}

s32 sec_algo_encrypt(vorl_sec_algo_t* algo, vorl_sec_key_t* key, vorl_pkt_t* packet) {
    return algo_call(&vorl_sec_algo_ops_t::encrypt, algo, key, packet);
}
s32 sec_algo_decrypt(vorl_sec_algo_t* algo, vorl_sec_key_t* key, vorl_pkt_t* packet) {
    return algo_call(&vorl_sec_algo_ops_t::decrypt, algo, key, packet);
}

s32 sec_key_get_key(vorl_sec_key_t* key, u8* buffer, u16* len) {
    if (!key || !buffer || !len) return VORL_EPARAM;
    return vorl_layer_locked(key, false, [&]() -> s32 {
        // A provider's get_key takes the length before the buffer, in the opposite order to this
        // function.
        if (key->ops.get_key) return key->ops.get_key(key, len, buffer);
        // Without a provider, only a STATIC key hands out bytes. Any other type, such as DYNAMIC,
        // reports a length of 0 with VORL_OK.
        if (key->cfg.key_type != VORL_CRYPT_KEY_STATIC) {
            *len = 0;
            return VORL_OK;
        }
        // *len is the capacity on entry and the key length on return.
        if (*len < key->cfg.key_len) return VORL_ESMALLBUF;
        memcpy(buffer, key->cfg.key, key->cfg.key_len);
        *len = key->cfg.key_len;
        return VORL_OK;
    });
}

s32 sec_key_set_key(vorl_sec_key_t* key, const u8* bytes, u16 len) {
    if (!key || !bytes || len > VORL_CRYPT_MAX_KEY_LEN) return VORL_EPARAM;
    // The writer lock is used because the stored bytes change while readers may be copying them.
    return vorl_layer_locked(key, true, [&]() -> s32 {
        if (key->ops.set_key) return key->ops.set_key(key, len, bytes);
        memcpy(key->cfg.key, bytes, len);
        key->cfg.key_len = len;
        return VORL_OK;
    });
}

s32 sec_key_rekey_alloc(vorl_sec_key_t* key, vorl_pkt_t* packet, u8* key_buf, u16* key_len, u8* id, u16* id_len) {
    if (!key || !packet) return VORL_EPARAM;
    // Rekey calls take only the reader lock, and a provider without the operation returns
    // VORL_ENOTINITED.
    return vorl_layer_locked(key, false, [&]() -> s32 {
        return key->ops.rekey_alloc ? key->ops.rekey_alloc(key, packet, key_buf, key_len, id, id_len) : VORL_ENOTINITED;
    });
}

s32 sec_key_rekey_find(vorl_sec_key_t* key, vorl_pkt_t* packet, u8* key_buf, u16* key_len, u8* id, u16 id_len) {
    if (!key || !packet) return VORL_EPARAM;
    return vorl_layer_locked(key, false, [&]() -> s32 {
        return key->ops.rekey_find ? key->ops.rekey_find(key, packet, key_buf, key_len, id, id_len) : VORL_ENOTINITED;
    });
}

void sec_pkt_dump_cfg(vorl_sec_pkt_t* pkt, const char* prefix) {
    if (!pkt) return;
    vorl_layer_locked(pkt, false, [&]() -> s32 {
        // The generic line is printed first, then the implementation's own lines, all under the
        // reader lock.
        vorl_print("%spacket type=%hhu(%s)\n", prefix, pkt->pkt_type, vorl_crypt_pkt_name(pkt->pkt_type));
        if (pkt->ops.dump_cfg) pkt->ops.dump_cfg(pkt, prefix);
        return VORL_OK;
    });
}

void sec_algo_dump_cfg(vorl_sec_algo_t* algo, const char* prefix) {
    if (!algo) return;
    vorl_layer_locked(algo, false, [&]() -> s32 {
        vorl_print("%salgo_type=%hhu(%s)\n", prefix, algo->algo_type, vorl_crypt_algo_name(algo->algo_type));
        if (algo->ops.dump_cfg) algo->ops.dump_cfg(algo, prefix);
        return VORL_OK;
    });
}

// Type and length only: a dump goes to consoles and log files, where key bytes must
// never appear.
void sec_key_dump_cfg(vorl_sec_key_t* key, const char* prefix) {
    if (!key) return;
    vorl_layer_locked(key, false, [&]() -> s32 {
        if (key->ops.dump_cfg) {
            key->ops.dump_cfg(key, prefix);
        } else if (key->cfg.key_type == VORL_CRYPT_KEY_STATIC) {
            vorl_print("%skey_type=%hhu(%s) key_len=%hu\n", prefix, key->cfg.key_type,
                       vorl_crypt_key_name(key->cfg.key_type), key->cfg.key_len);
        } else {
            vorl_print("%sno key info\n", prefix);
        }
        return VORL_OK;
    });
}
