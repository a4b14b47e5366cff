// Construction of instances from schemes, the create functions and destruction.
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "source/common/vorl_log.h"
#include "source/common/vorl_media_types.h"
#include "source/core/vorl_api.h"
#include "source/core/vorl_recv_chain.h"
#include "source/core/vorl_scheme.h"
#include "source/core/vorl_send_chain.h"
#include "source/core/vorl_system.h"
#include "source/hook/vorl_hook.h"

// The global schemes the create functions copy from. Here only vorl_init_schemes writes one of
// them, rt_scheme; live_scheme and data_scheme are not filled in this file.
vorl_scheme_t rt_scheme;
vorl_scheme_t live_scheme;
vorl_scheme_t data_scheme;

namespace {

// The remote payload type that attach_packetizer gives every send packetizer.
constexpr u32 kSendRemotePtOwn = 255;
// Every packetizer config built in build_half carries this version mask.
constexpr u32 kPacketizerVersion = VORL_PKTZER_V1 | VORL_PKTZER_V2 | VORL_PKTZER_V3;
// Both channels of both halves in a filled scheme half get this receive flag and these retry
// counts.
constexpr u32 kTransRecvFlags = TRANS_NOWAIT;
constexpr u32 kTransRetryTimes = 3;

// What one half is built with.
struct HalfPlan {
    // `send` selects the half. pkt_limit goes to pkt_init_pool, and the two feature masks become
    // what the data and feedback adapters expect.
    BOOL32 send;
    s32 pkt_limit;
    u32 data_features;
    u32 fb_features;
};

const HalfPlan kSendPlan = {TRUE, VORL_ENTRY_SEND_PKT_LIMIT, VORL_NADP_SEND_DATA_FEATURES, VORL_NADP_SEND_FB_FEATURES};
const HalfPlan kRecvPlan = {FALSE, VORL_ENTRY_RECV_PKT_LIMIT, VORL_NADP_RECV_DATA_FEATURES, VORL_NADP_RECV_FB_FEATURES};

// Writes only direction, adapter features and transport settings; build_half later overwrites the
// whole media and packetizer configs for each instance.
void fill_scheme_half(vorl_scheme_half_t* half, const HalfPlan& plan) {
    half->media_cfg.send = plan.send;
    half->packetizer_cfg.send = plan.send;
    half->data.nadp_cfg.expect_features = plan.data_features;
    half->fb.nadp_cfg.expect_features = plan.fb_features;
    for (vorl_scheme_channel_t* channel : {&half->data, &half->fb}) {
        channel->trans_cfg.net_cfg.transport_type = VORL_UDP_TRANSPORT;
        channel->trans_cfg.recv_flags = kTransRecvFlags;
        channel->trans_cfg.send_retry_times = kTransRetryTimes;
        channel->trans_cfg.recv_retry_times = kTransRetryTimes;
    }
}

// One error trace under the instance's log level and handle.
#define BUILD_FAIL(entry, ret) VORL_ERRORTR(&(entry)->log_level, (entry)->handle, (ret))

// Every failure, whether of allocation or of pool init, is reported as VORL_ENOMEMORY, and
// whatever was already allocated stays on the half.
s32 create_pools(vorl_entry_half_t* half, s32 pkt_limit) {
    half->pkt_pool = static_cast<vorl_pkt_pool_t*>(calloc(1, sizeof(vorl_pkt_pool_t)));
    half->frame_pool = static_cast<vorl_frame_pool_t*>(calloc(1, sizeof(vorl_frame_pool_t)));
    if (!half->pkt_pool || !half->frame_pool) return VORL_ENOMEMORY;
    if (pkt_init_pool(half->pkt_pool, pkt_limit) != VORL_OK) return VORL_ENOMEMORY;
    if (frame_init_entry_pool(half->frame_pool) != VORL_OK) return VORL_ENOMEMORY;
    return VORL_OK;
}

// The media stage logs at the instance's level, and a receive half asks for NACK. The stage's
// reference is taken before it is stored on the half. The send callback gets the address of
// half->packetizer, which still holds nothing, so packets reach whatever packetizer
// attach_packetizer stores there later.
s32 attach_media(vorl_entry_t* entry, vorl_entry_half_t* half, const media_create_cfg_t* cfg) {
    vorl_media_t* media = media_create_instance(cfg);
    if (!media) return VORL_EUNDEF;
    media->log_level = &entry->log_level;
    if (!cfg->send) media_set_nack(media, TRUE);
    media_get(media);
    half->media_parse = media;
    media_set_sendto_cb(media, vorl_packetizer_send, &half->packetizer);
    if (!cfg->send) media_set_recvto_cb(media, vorl_frame_recv, entry);
    return VORL_OK;
}

// Must run after attach_media: the send branch turns NACK on for half->media_parse. The A/V-sync
// id set from vorl_system.id is the value a peer's receive half can read back as its remote id.
// Send packetizers retransmit, and receive packetizers enable FEC.
s32 attach_packetizer(vorl_entry_t* entry, vorl_entry_half_t* half, const vorl_packetizer_cfg_t* cfg) {
    vorl_packetizer_t* p = packetizer_create_instance(cfg);
    if (!p) return VORL_EUNDEF;
    p->log_level = &entry->log_level;
    if (cfg->send) packetizer_enable_rtx(p, TRUE);
    packetizer_set_avsync_id(p, vorl_system.id, static_cast<s32>(strlen(vorl_system.id)));
    packetizer_set_rtcp_status(p, RTCP_COMPOUND);
    if (cfg->send) {
        packetizer_set_send_remote_pt(p, kSendRemotePtOwn);
        media_set_nack(half->media_parse, TRUE);
    } else {
        packetizer_enable_recv_fec(p, TRUE);
    }
    packetizer_get(p);
    half->packetizer = p;
    packetizer_set_sendto_cb(p, vorl_netadapter_send, half->netchannels);
    packetizer_set_recvto_cb(p, vorl_media_recv, &half->media_parse);
    return VORL_OK;
}

// The adapter's net_cfg points into the channel itself, and received data goes to whatever
// packetizer half->packetizer holds.
s32 attach_adapter(vorl_entry_t* entry, vorl_entry_half_t* half, vorl_netchannel_t* channel,
                   vorl_nadp_create_cfg_t* cfg) {
    vorl_nadp_t* adapter = nadp_create_instance(cfg);
    if (!adapter) return VORL_EUNDEF;
    adapter->log_level = &entry->log_level;
    adapter->option.net_cfg = &channel->net_cfg;
    adapter->option.tos_cfg.tos = VORL_ENTRY_ADAPTER_TOS;
    nadp_get(adapter);
    channel->adapter = adapter;
    nadp_set_sendto_cb(adapter, vorl_transport_send, channel);
    nadp_set_recvto_cb(adapter, vorl_packetizer_recv, &half->packetizer);
    return VORL_OK;
}

// One half: pools, media stage, packetizer, adapters and, sending, the send task.
s32 build_half(vorl_entry_t* entry, vorl_scheme_t* scheme, const HalfPlan& plan, u32 media_type) {
    vorl_entry_half_t* half = entry_half(entry, plan.send);
    vorl_scheme_half_t* sh = plan.send ? &scheme->send : &scheme->recv;
    // These writes into the scheme are why create_instance builds from a copy; otherwise each
    // build would change the shared global scheme.
    sh->media_cfg = media_create_cfg_t{media_type, static_cast<s32>(entry->handle), plan.send};
    sh->packetizer_cfg =
        vorl_packetizer_cfg_t{media_type, VORL_PKTZER_RTP, kPacketizerVersion, static_cast<s32>(entry->handle), plan.send};
    // Built halves start disabled, and the auto A/V-sync check counts a receive half only when
    // enabled is 1.
    half->enabled = FALSE;
    s32 ret = create_pools(half, plan.pkt_limit);
    if (ret == VORL_OK) ret = attach_media(entry, half, &sh->media_cfg);
    if (ret == VORL_OK) ret = attach_packetizer(entry, half, &sh->packetizer_cfg);
    if (ret == VORL_OK) ret = attach_adapter(entry, half, half->data_net, &sh->data.nadp_cfg);
    // The feedback adapter is built only when the scheme sets enable_fb; rt_scheme does.
    if (ret == VORL_OK && scheme->enable_fb) ret = attach_adapter(entry, half, half->fb_net, &sh->fb.nadp_cfg);
    // Only send halves join the send task pool; abandon_entry and vorl_destroy_instance take them
    // out again.
    if (ret == VORL_OK && plan.send && vorl_send_add_entry(&vorl_system.send_task_pool, entry) != VORL_OK)
        ret = VORL_EUNDEF;
    // One trace for whichever step failed; the partly built half stays on the entry for
    // abandon_entry to release.
    if (ret != VORL_OK) BUILD_FAIL(entry, ret);
    return ret;
}

// The instance's network observer and send policy, one reference each.
s32 attach_observer_and_policy(vorl_entry_t* entry, vorl_scheme_t* scheme) {
    // If the observer fails, no policy is made, so net_policy stays null, and with_policy then
    // answers VORL_EPARAM for such an instance.
    vorl_observer_t* observer = netobserver_create_instance(&scheme->netobserver_cfg);
    if (!observer) return VORL_EUNDEF;
    netobserver_get(observer);
    entry->net_observer = observer;
    vorl_policy_t* policy = policy_create_instance(&scheme->policy_cfg);
    if (!policy) return VORL_EUNDEF;
    policy->log_level = &entry->log_level;
    policy_get(policy);
    entry->net_policy = policy;
    return VORL_OK;
}

// A zeroed instance with its locks, one reference (the builder's) and empty hook lists.
vorl_entry_t* new_entry(VORL_HANDLE handle) {
    // calloc leaves every pointer null, which the packetizer and transport checks in abandon_entry
    // and vorl_destroy_instance rely on.
    auto* entry = static_cast<vorl_entry_t*>(calloc(1, sizeof(vorl_entry_t)));
    if (!entry) return nullptr;
    entry->rwlock = SDL_CreateRwlock();
    entry->hooks_lock = SDL_CreateMutex();
    if (!entry->rwlock || !entry->hooks_lock) {
        if (entry->rwlock) SDL_DestroyRwlock(entry->rwlock);
        if (entry->hooks_lock) SDL_DestroyMutex(entry->hooks_lock);
        free(entry);
        return nullptr;
    }
    entry->log_level = VORL_ENTRY_LOG_LEVEL_DEFAULT;
    entry->send.ptype = VORL_UNKNOW_MEDIA;
    entry->recv.ptype = VORL_UNKNOW_MEDIA;
    entry->sync_with = VORL_INVALID_HANDLE;
    // This reference belongs to the builder; create_instance drops it once the table holds the
    // instance.
    vorl_atomic_set(&entry->ref, 1);
    for (vorl_list_t& head : entry->hooks) vorl_list_init(&head);
    // Each channel id from SEND_DATA_CHANNEL to RECV_FB_CHANNEL is written into its own channel's
    // config as u16.
    for (s32 id = SEND_DATA_CHANNEL; id <= RECV_FB_CHANNEL; ++id)
        entry_netchannel(entry, id)->net_cfg.channel_id = static_cast<u16>(id);
    for (vorl_entry_half_t* half : {&entry->send, &entry->recv}) {
        // The data and feedback channels of a half are always its netchannels 0 and 1.
        half->data_net = &half->netchannels[0];
        half->fb_net = &half->netchannels[1];
    }
    entry->handle = handle;
    return entry;
}

// The create functions share everything but their scheme.
VORL_HANDLE create_instance(const vorl_scheme_t* global, u32 send_media_type, u32 recv_media_type, const char* func,
                            int line) {
    VORL_HANDLE handle = alloc_entry_handle();
    vorl_scheme_t scheme = *global;  // construction writes into its scheme
    vorl_api_enter_line(nullptr, VORL_INVALID_HANDLE, func, line);
    if (handle == VORL_INVALID_HANDLE) {
        vorl_api_exit_lines(nullptr, VORL_INVALID_HANDLE, func, line, VORL_EUNDEF);
        return VORL_INVALID_HANDLE;
    }
    vorl_entry_t* entry = create_entry_by_scheme(handle, &scheme, send_media_type, recv_media_type);
    if (!entry) {
        free_entry_handle(handle);
        vorl_api_exit_lines(nullptr, VORL_INVALID_HANDLE, func, line, VORL_EUNDEF);
        return VORL_INVALID_HANDLE;
    }
    // If the table does not take the instance, the handle is freed and the builder's reference is
    // dropped through abandon_entry.
    if (set_entry_handle(handle, entry) != VORL_OK) {
        free_entry_handle(handle);
        abandon_entry(entry);
        vorl_api_exit_lines(nullptr, VORL_INVALID_HANDLE, func, line, VORL_EUNDEF);
        return VORL_INVALID_HANDLE;
    }
    // Hooks are set up only after the table holds the instance.
    init_entry_hook(entry);
    vorl_api_exit_lines(&entry->log_level, handle, func, line, VORL_OK);
    put_entry(entry);  // the table holds it now
    return handle;
}

}  // namespace

void vorl_init_schemes(void) {
    // Resets rt_scheme completely before enabling feedback and filling both halves.
    rt_scheme = vorl_scheme_t{};
    rt_scheme.enable_fb = TRUE;
    fill_scheme_half(&rt_scheme.send, kSendPlan);
    fill_scheme_half(&rt_scheme.recv, kRecvPlan);
}

BOOL32 vorl_media_type_selects_half(u32 media_type) {
    // Only the low 16 bits choose the half: a type whose low part is at most VORL_MEDIA_MAX_PTYPE,
    // or is VORL_DYNAMIC_MEDIA, builds that half.
    u32 low = media_type & 0xFFFFu;
    return low <= VORL_MEDIA_MAX_PTYPE || low == VORL_DYNAMIC_MEDIA;
}

vorl_entry_t* create_entry_by_scheme(VORL_HANDLE handle, vorl_scheme_t* scheme, u32 send_media_type,
                                     u32 recv_media_type) {
    VORL_FUNCTR_ENTER(nullptr, 0);
    BOOL32 has_send = vorl_media_type_selects_half(send_media_type);
    BOOL32 has_recv = vorl_media_type_selects_half(recv_media_type);
    // At least one half must be selected; an invalid handle or a null scheme also gives
    // VORL_EPARAM.
    if (handle == VORL_INVALID_HANDLE || !scheme || (!has_send && !has_recv)) {
        VORL_ERRORTR(nullptr, 0, VORL_EPARAM);
        VORL_FUNCTR_EXIT(nullptr, 0, VORL_EPARAM);
        return nullptr;
    }
    s32 ret = vorl_init();
    if (ret != VORL_OK) {
        VORL_LOG_ERROR(nullptr, 0, "[core]vorl_init() failed with error = %d\n", ret);
        VORL_FUNCTR_EXIT(nullptr, 0, ret);
        return nullptr;
    }
    vorl_entry_t* entry = new_entry(handle);
    if (!entry) {
        VORL_ERRORTR(nullptr, 0, VORL_ENOMEMORY);
        VORL_FUNCTR_EXIT(nullptr, 0, VORL_ENOMEMORY);
        return nullptr;
    }
    // ret is VORL_OK from vorl_init here, so a receive-only instance skips the send build and
    // still reaches the receive one.
    if (has_send) ret = build_half(entry, scheme, kSendPlan, send_media_type);
    if (ret == VORL_OK && has_recv) ret = build_half(entry, scheme, kRecvPlan, recv_media_type);
    if (ret == VORL_OK) ret = attach_observer_and_policy(entry, scheme);
    // Any build failure ends in abandon_entry, which drops the builder's only reference.
    if (ret != VORL_OK) {
        VORL_FUNCTR_EXIT(nullptr, handle, ret);
        abandon_entry(entry);
        return nullptr;
    }
    VORL_APITR_EXIT(&entry->log_level, handle, VORL_OK);
    return entry;
}

// A null entry is ignored. This is used both for failed builds and for a failed table insert.
void abandon_entry(vorl_entry_t* entry) {
    if (!entry) return;
    // Out of its send task first, so that this release is the last one.
    if (entry->send.packetizer) vorl_send_del_entry(&vorl_system.send_task_pool, entry);
    put_entry(entry);
}

// The three create functions differ only in their scheme; __func__ and __LINE__ are this
// function's, so the trace lines name the exported call.
extern "C" VORL_HANDLE vorl_create_rt_instance(u32 send_media_type, u32 recv_media_type) {
    return create_instance(&rt_scheme, send_media_type, recv_media_type, __func__, __LINE__);
}

extern "C" VORL_HANDLE vorl_create_live_instance(u32 send_media_type, u32 recv_media_type) {
    return create_instance(&live_scheme, send_media_type, recv_media_type, __func__, __LINE__);
}

extern "C" VORL_HANDLE vorl_create_data_instance(u32 send_media_type, u32 recv_media_type) {
    return create_instance(&data_scheme, send_media_type, recv_media_type, __func__, __LINE__);
}

extern "C" s32 vorl_destroy_instance(VORL_HANDLE handle) {
    vorl_entry_t* entry = VORL_API_GET_ENTRY(handle);
    if (!entry) return VORL_EPARAM;
    // The lock is held only to read each channel's transport and is released before
    // vorl_clear_addr runs.
    for (s32 id = SEND_DATA_CHANNEL; id <= RECV_FB_CHANNEL; ++id) {
        SDL_RwlockRdlock(entry->rwlock);
        bool bound = entry_netchannel(entry, id)->transport != nullptr;
        SDL_RwlockUnlock(entry->rwlock);
        if (bound) vorl_clear_addr(handle, id);
    }
    SDL_RwlockRdlock(entry->rwlock);
    bool has_send = entry->send.packetizer != nullptr;
    bool has_recv = entry->recv.packetizer != nullptr;
    SDL_RwlockUnlock(entry->rwlock);
    // The send half leaves its send task before it is reset and stopped.
    if (has_send) {
        vorl_send_del_entry(&vorl_system.send_task_pool, entry);
        vorl_reset_send(handle);
        vorl_stop_send(handle);
    }
    if (has_recv) {
        vorl_reset_recv(handle);
        vorl_stop_recv(handle);
    }
    // The handle goes back to the table before the hooks are unregistered and the reference count
    // is checked.
    free_entry_handle(handle);
    vorl_unregister_hooks(entry);
    s32 count = vorl_atomic_read(&entry->ref);
    vorl_print("handle %d entry ref = %d\n", static_cast<int>(handle), count);
    // Any count other than 1 at this point is logged as an error, but destruction still ends with
    // the release below.
    if (count != 1) VORL_LOG_ERROR(&entry->log_level, entry->handle, "destroy channel reference is %d\n", count);
    put_entry(entry);
    return VORL_OK;
}
