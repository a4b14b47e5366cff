// Start, stop and reset of an instance's halves, with their roll-back.
#include <initializer_list>

#include "source/adapter/vorl_nadp.h"
#include "source/common/vorl_log.h"
#include "source/core/vorl_api.h"
#include "source/core/vorl_half.h"
#include "source/core/vorl_netchannel_ops.h"
#include "source/core/vorl_system.h"
#include "source/media/vorl_media.h"
#include "source/os/vorl_rwlock_guard.h"
#include "source/packetizer/vorl_packetizer.h"
#include "source/policy/vorl_policy.h"
#include "source/transport/vorl_transport.h"

namespace {

// The layers of a half are started in this order and rolled back in the reverse one.
enum Layer { kMedia, kPacketizer, kDataChannel, kFbChannel, kLayers };

// The operations and texts of one direction.
struct Direction {
    BOOL32 send;
    const char* name; /* "send" / "recv" */
    s32 (*media_start)(vorl_media_t*);
    s32 (*media_stop)(vorl_media_t*);
    s32 (*packetizer_start)(vorl_packetizer_t*);
    s32 (*packetizer_stop)(vorl_packetizer_t*);
    s32 (*channel_start)(vorl_netchannel_t*);
    s32 (*channel_stop)(vorl_netchannel_t*);
    const char* start_failed[kLayers]; /* "<text> failed with %d" of the half's warning */
    const char* stop_failed[kLayers];
};

const Direction kSend = {
    TRUE, "send",
    media_start_send, media_stop_send, packetizer_start_send, packetizer_stop_send,
    netchannel_start_send, netchannel_stop_send,
    {"start media send", "start packetizer send", "start netadapter send", "start netadapter send"},
    {"stop media send", "stop packetizer send", "stop netchannel send", "stop netchannel send"},
};

const Direction kRecv = {
    FALSE, "recv",
    media_start_recv, media_stop_recv, packetizer_start_recv, packetizer_stop_recv,
    netchannel_start_recv, netchannel_stop_recv,
    {"start media recv", "start packetizer recv", "start netchannel recv", "start netadapter recv"},
    {"stop media recv", "stop packetizer recv", "stop netchannel recv", "stop netchannel recv"},
};

struct HalfCall {
    const Direction* dir;
    vorl_entry_t* entry;
    vorl_entry_half_t* half;
};

#define HALF_WARN(call, fmt, ...) \
    VORL_LOG_WARNING(&(call).entry->log_level, (call).entry->handle, fmt __VA_OPT__(, ) __VA_ARGS__)

// A receive stage joins (ADD_MEDIA) or leaves its pace task; the reader lock is let go
// for the exchange.
s32 pace(const HalfCall& c, vorl_media_t* media, u32 cmd) {
    return vorl_media_pace_request(&vorl_system.recv_frame_pool, media, cmd, c.entry->rwlock);
}

// A receive stage joins its pace task before it starts and leaves it before it stops;
// a stage that fails to switch goes back to where it was.
s32 media_switch(const HalfCall& c, bool start) {
    vorl_media_t* media = c.half->media_parse;
    if (!media) return VORL_OK;
    s32 (*op)(vorl_media_t*) = start ? c.dir->media_start : c.dir->media_stop;
    if (c.dir->send) return op(media);
    s32 ret = pace(c, media, start ? ADD_MEDIA : DEL_MEDIA);
    if (start && ret != VORL_OK) return ret;
    ret = op(media);
    if (ret != VORL_OK) pace(c, media, start ? DEL_MEDIA : ADD_MEDIA);
    return ret;
}

s32 layer_switch(const HalfCall& c, int layer, bool start) {
    switch (layer) {
    case kMedia:
        return media_switch(c, start);
    case kPacketizer:
        if (!c.half->packetizer) return VORL_OK;
        return start ? c.dir->packetizer_start(c.half->packetizer) : c.dir->packetizer_stop(c.half->packetizer);
    default: {
        vorl_netchannel_t* channel = layer == kDataChannel ? c.half->data_net : c.half->fb_net;
        return (start ? c.dir->channel_start : c.dir->channel_stop)(channel);
    }
    }
}

// Switches the layers from `first` on; on a failure the layers switched so far go back,
// and *failed names the layer that failed.
s32 switch_layers(const HalfCall& c, bool start, int first, int* failed) {
    for (int layer = first; layer < kLayers; ++layer) {
        s32 ret = layer_switch(c, layer, start);
        if (ret == VORL_OK) continue;
        for (int back = layer - 1; back >= first; --back) layer_switch(c, back, !start);
        *failed = layer;
        return ret;
    }
    return VORL_OK;
}

// Start (or stop) of a half's layers from `first` on; `enabled` is changed under the
// writer lock and checked again under the reader lock, which detects a stop (or start)
// running meanwhile.
s32 switch_entry_half(const Direction& dir, vorl_entry_t* entry, bool start, int first) {
    HalfCall c{&dir, entry, entry_half(entry, dir.send)};
    BOOL32 target = start ? TRUE : FALSE;
    {
        vorl_rwlock_guard guard(entry->rwlock, vorl_rwlock_guard::write);
        if (!c.half->packetizer) return VORL_ENOTSUPP;
        if (c.half->enabled == target) return VORL_OK;
        c.half->enabled = target;
    }
    int failed = first;
    s32 ret;
    {
        vorl_rwlock_guard guard(entry->rwlock, vorl_rwlock_guard::read);
        if (c.half->enabled != target) {
            guard.unlock();
            HALF_WARN(c, "another task call vorl_%s_%s() sametime\n", start ? "stop" : "start", dir.name);
            return VORL_OK;
        }
        ret = switch_layers(c, start, first, &failed);
    }
    if (ret != VORL_OK) {
        HALF_WARN(c, "%s failed with %d\n", (start ? dir.start_failed : dir.stop_failed)[failed], ret);
        vorl_rwlock_guard guard(entry->rwlock, vorl_rwlock_guard::write);
        c.half->enabled = !target;
    }
    return ret;
}

s32 switch_half(const Direction& dir, VORL_HANDLE handle, bool start, const char* func, int line) {
    return vorl_api_run(handle, func, line, [&](vorl_entry_t* e) { return switch_entry_half(dir, e, start, kMedia); });
}

// Resets of the channels' adapters and transports, each failure only warned.
void reset_channels(const HalfCall& c) {
    s32 (*adapter_reset)(vorl_nadp_t*) = c.dir->send ? nadp_reset_send : nadp_reset_recv;
    s32 (*transport_reset)(vorl_transport_t*) = c.dir->send ? transport_reset_send : transport_reset_recv;
    for (vorl_netchannel_t* channel : {c.half->data_net, c.half->fb_net}) {
        s32 ret = channel->adapter ? adapter_reset(channel->adapter) : VORL_OK;
        if (ret != VORL_OK) HALF_WARN(c, "reset netadapter %s failed with %d\n", c.dir->name, ret);
    }
    for (vorl_netchannel_t* channel : {c.half->data_net, c.half->fb_net}) {
        s32 ret = channel->transport ? transport_reset(channel->transport) : VORL_OK;
        if (ret != VORL_OK) HALF_WARN(c, "reset transport %s failed with %d\n", c.dir->name, ret);
    }
}

s32 reset_entry_half(const Direction& dir, vorl_entry_t* entry) {
    HalfCall c{&dir, entry, entry_half(entry, dir.send)};
    bool exists;
    {
        vorl_rwlock_guard guard(entry->rwlock, vorl_rwlock_guard::read);
        exists = c.half->packetizer != nullptr;
    }
    if (!exists) return VORL_ENOTSUPP;
    s32 ret;
    if (dir.send) {
        // The send stage is reset without the instance lock.
        vorl_media_t* media = entry_pin_media(entry, TRUE);
        ret = media ? media_reset_send(media) : VORL_OK;
        media_put(media);
        if (ret != VORL_OK) HALF_WARN(c, "reset media send failed with %d\n", ret);
    }
    vorl_rwlock_guard guard(entry->rwlock, vorl_rwlock_guard::read);
    if (!dir.send && c.half->media_parse) {
        ret = media_reset_recv(c.half->media_parse);
        if (ret != VORL_OK) HALF_WARN(c, "reset media recv failed with %d\n", ret);
    }
    if (c.half->packetizer) {
        ret = dir.send ? packetizer_reset_send(c.half->packetizer) : packetizer_reset_recv(c.half->packetizer);
        if (ret != VORL_OK) HALF_WARN(c, "reset packetizer %s failed with %d\n", dir.name, ret);
    }
    reset_channels(c);
    if (dir.send && entry->net_policy) {
        ret = policy_reset(entry->net_policy);
        if (ret != VORL_OK) HALF_WARN(c, "reset policy failed with %d\n", ret);
    }
    return VORL_OK;
}

s32 reset_half(const Direction& dir, VORL_HANDLE handle, const char* func, int line) {
    return vorl_api_run(handle, func, line, [&](vorl_entry_t* e) { return reset_entry_half(dir, e); });
}

}  // namespace

extern "C" s32 vorl_start_send(VORL_HANDLE handle) { return switch_half(kSend, handle, true, __func__, __LINE__); }
extern "C" s32 vorl_stop_send(VORL_HANDLE handle) { return switch_half(kSend, handle, false, __func__, __LINE__); }
extern "C" s32 vorl_start_recv(VORL_HANDLE handle) { return switch_half(kRecv, handle, true, __func__, __LINE__); }
extern "C" s32 vorl_stop_recv(VORL_HANDLE handle) { return switch_half(kRecv, handle, false, __func__, __LINE__); }
extern "C" s32 vorl_reset_send(VORL_HANDLE handle) { return reset_half(kSend, handle, __func__, __LINE__); }
extern "C" s32 vorl_reset_recv(VORL_HANDLE handle) { return reset_half(kRecv, handle, __func__, __LINE__); }

s32 vorl_start_send_channels(vorl_entry_t* entry) {
    return entry ? switch_entry_half(kSend, entry, true, kDataChannel) : VORL_EPARAM;
}
