// The real-time engine holder: lazy start of the two engines and the engine trace, the
// handle-indexed maps of video and audio channels with their counted references, lip-sync
// pairing of receive channels and the engine console commands.
#include "source/common/vorl_webrtc.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <new>

#include "source/common/vorl_audio_codec.h"
#include "source/common/vorl_log.h"
#include "source/os/vorl_rwlock_guard.h"
#include "webrtc/common/common_types.h"
#include "webrtc/system_wrappers/interface/trace.h"
#include "webrtc/system_wrappers/interface/trace_to_hux_telnet.h"
#include "webrtc/vorl_engine/vorl_vic.h"
#include "webrtc/vorl_engine/vorl_vie.h"
#include "webrtc/vorl_engine/vorl_voc.h"
#include "webrtc/vorl_engine/vorl_voe.h"

using webrtc::Trace;
using webrtc::VorlVic;
using webrtc::VorlVie;
using webrtc::VorlVoc;
using webrtc::VorlVoe;

// The process-wide holder: initted is 0 before a start, 2 while one runs and 1 once started. A
// failed start or a reset zeroes the whole record.
webrtc_wrapper vorl_webrtc;

namespace {

// How often a caller polls while another thread's start is running.
constexpr useconds_t kStartPollUs = 10000;
constexpr size_t kTraceNameSize = 256;

// Non-zero while a start runs; callers entering webrtc_wrapper_init wait on it before they try to
// claim the start.
s32 g_in_init;
// Optional makers used instead of the engines' own constructors; they are read at each start.
vorl_webrtc_vie_maker_t g_vie_maker;
vorl_webrtc_voe_maker_t g_voe_maker;

// Handles index both maps directly, from 0 to VORL_WEBRTC_MAX_CHANNELS - 1; -1 and any other
// out-of-range value is refused here.
bool valid_handle(s32 handle) { return handle >= 0 && handle < VORL_WEBRTC_MAX_CHANNELS; }
// A start in progress (2) counts as not started, so operations return early instead of using
// half-made engines.
bool started() { return vorl_atomic_read(&vorl_webrtc.initted) == 1; }
// The slot's engine channel id, -1 when empty. The acquire load pairs with the release stores that
// fill or empty the slot, so a reader that sees an id also sees the fields stored before it.
s32 channel_id_of(const channel_map* e) { return __atomic_load_n(&e->webrtc_channel_id, __ATOMIC_ACQUIRE); }
bool holds_channel(const channel_map* e) { return channel_id_of(e) >= 0; }
// A receive channel that lip sync may pair.
bool pairable(const channel_map* e) { return holds_channel(e) && !e->send && !e->disable; }

// What differs between the two maps.
struct VideoKind {
    using Engine = VorlVie;
    using Channel = VorlVic;
    // The two kind structs let one template body serve both maps, supplying the map, the engine,
    // the channel and engine types and the name used in log lines.
    static constexpr const char* kName = "video";
    static channel_map* map() { return vorl_webrtc.video_channels; }
    static Engine* engine() { return vorl_webrtc.video_engine; }
};

struct AudioKind {
    using Engine = VorlVoe;
    using Channel = VorlVoc;
    static constexpr const char* kName = "audio";
    static channel_map* map() { return vorl_webrtc.audio_channels; }
    static Engine* engine() { return vorl_webrtc.audio_engine; }
};

channel_map* video_entry(s32 handle) { return &vorl_webrtc.video_channels[handle]; }
channel_map* audio_entry(s32 handle) { return &vorl_webrtc.audio_channels[handle]; }
// Index of an audio slot from its address; for example, the slot at &audio_channels[5] gives 5.
s32 audio_handle_of(const channel_map* e) { return static_cast<s32>(e - vorl_webrtc.audio_channels); }

// The library's log lines with the engine-trace destination enter the trace as they are.
void engine_trace_print(const char* text) {
    if (!text) return;
    Trace::Add(webrtc::kTraceStateInfo, webrtc::kTraceExternalMOdule, VORL_WEBRTC_PRINT_ID, "%s", text);
}

// Marks every slot of both maps empty. Zeroed memory would instead read as channel id 0 held, so
// this runs before the start is published.
void clear_maps() {
    for (s32 i = 0; i < VORL_WEBRTC_MAX_CHANNELS; ++i) {
        for (channel_map* e : {video_entry(i), audio_entry(i)}) {
            e->webrtc_channel_id = -1;
            e->channel = nullptr;
            e->sync_with = -1;
            vorl_atomic_set(&e->ref, 0);
        }
    }
}

// Undoes a start that could not make its lock or an engine.
s32 start_failed() {
    // Either engine may still be null here; delete of null does nothing.
    delete vorl_webrtc.video_engine;
    delete vorl_webrtc.audio_engine;
    // The lock exists only when its creation succeeded, and in that case this thread holds it for
    // writing.
    if (vorl_webrtc.lock) {
        SDL_RwlockUnlock(vorl_webrtc.lock);
        SDL_DestroyRwlock(vorl_webrtc.lock);
    }
    // Zeroing sets initted back to 0, so the next call tries the start again from the beginning.
    memset(static_cast<void*>(&vorl_webrtc), 0, sizeof(vorl_webrtc));
    __atomic_store_n(&g_in_init, 0, __ATOMIC_RELEASE);
    VORL_LOG_ERROR(nullptr, 0, "start of the webrtc engine failed\n");
    return VORL_EUNDEF;
}

s32 webrtc_wrapper_init() {
    while (__atomic_load_n(&g_in_init, __ATOMIC_ACQUIRE)) usleep(kStartPollUs);
    for (;;) {
        // Only the caller that moves initted from 0 to 2 runs the start. The others return once it
        // reads 1, or keep waiting while it reads 2.
        if (vorl_atomic_cas(&vorl_webrtc.initted, 0, 2)) break;
        if (vorl_atomic_read(&vorl_webrtc.initted) == 1) return VORL_OK;
        usleep(kStartPollUs);
    }
    __atomic_store_n(&g_in_init, 1, __ATOMIC_RELEASE);
    vorl_webrtc.lock = SDL_CreateRwlock();
    if (!vorl_webrtc.lock) return start_failed();
    // Held for writing until the start is published, so no other lock user runs against a
    // half-made holder.
    SDL_RwlockWrlock(vorl_webrtc.lock);

    Trace::CreateTrace();
    char name[kTraceNameSize];
    // The trace file lies in the log directory and is named after the log file index, for example
    // vorl_engine3.log for index 3.
    snprintf(name, sizeof(name), "%s/vorl_engine%d.log", log_dir, log_file_index);
    Trace::SetTraceDst(webrtc::kTraceDstFile);
    Trace::SetTraceFile(name, true);
    Trace::SetLevelFilter(VORL_WEBRTC_TRACE_LEVELS);
    // One console copier for the life of the process, whatever happens to the engines.
    static TraceToHuxTelnet* telnet = new TraceToHuxTelnet();
    Trace::SetTraceCallback(telnet);
    Trace::Add(webrtc::kTraceCritical, webrtc::kTraceUndefined, 0, "------------ VORLANE LOG ------------");

    vorl_webrtc.vie_id = VORL_WEBRTC_VIE_ID;
    vorl_webrtc.video_engine = g_vie_maker ? g_vie_maker(vorl_webrtc.vie_id)
                                           : new (std::nothrow) VorlVie(vorl_webrtc.vie_id);
    if (!vorl_webrtc.video_engine) return start_failed();
    vorl_webrtc.voe_id = VORL_WEBRTC_VOE_ID;
    vorl_webrtc.audio_engine = g_voe_maker ? g_voe_maker(vorl_webrtc.voe_id)
                                           : new (std::nothrow) VorlVoe(vorl_webrtc.voe_id);
    if (!vorl_webrtc.audio_engine) return start_failed();
    // The audio engine is handed to the video engine before any channel exists; the lip-sync
    // connections below join a video channel with an audio channel through the video engine.
    vorl_webrtc.video_engine->SetVoiceEngine(vorl_webrtc.audio_engine);

    clear_maps();
    // From here on, the library's log lines for the engine trace go through engine_trace_print.
    vorl_set_engine_trace_sink(engine_trace_print);
    __atomic_store_n(&g_in_init, 0, __ATOMIC_RELEASE);
    // Published last, after the maps are cleared, and still under the write lock taken at the
    // start.
    vorl_atomic_set(&vorl_webrtc.initted, 1);
    SDL_RwlockUnlock(vorl_webrtc.lock);
    return VORL_OK;
}

// Creates and starts an engine channel for a free slot. The engine work runs outside the holder
// lock, and the slot is checked under the write lock both before and after it. A creator that lost
// the slot to another in between undoes its own channel and gets VORL_ECONFLICT.
template <class K>
s32 create_channel(s32 handle, BOOL32 send) {
    if (!valid_handle(handle)) return VORL_EPARAM;
    // A failed start answers 1, apart from every error code.
    if (!started() && webrtc_wrapper_init() != VORL_OK) return 1;
    channel_map* e = &K::map()[handle];
    {
        vorl_rwlock_guard hold(vorl_webrtc.lock, vorl_rwlock_guard::write);
        if (holds_channel(e)) {
            VORL_LOG_ERROR(nullptr, handle, "webrtc %s channel %d not freed, send %lu\n", K::kName, handle,
                           static_cast<unsigned long>(send));
            // A slot that is already held is kept as it is: a send request accepts it as VORL_OK,
            // while a receive request gets VORL_EBUSY.
            return send ? VORL_OK : VORL_EBUSY;
        }
    }
    typename K::Engine* engine = K::engine();
    int id = -1;
    // Kept by an engine reference until the entry holds it; let go before a deletion,
    // which waits for every reference.
    decltype(engine->UseChannel(0)) used;
    // UseChannel is tried only when the engine created the channel; a failure of either call gives
    // VORL_EUNDEF with nothing to undo.
    if (engine->CreateChannel(&id) == 0) used = engine->UseChannel(id);
    if (!used) {
        VORL_LOG_ERROR(nullptr, handle, "create %s channel %d failed\n", K::kName, handle);
        return VORL_EUNDEF;
    }
    typename K::Channel* channel = used.get();
    s32 ret = channel->Open(send != 0);
    if (ret != 0) {
        used.reset();
        engine->DeleteChannel(id);
        VORL_LOG_ERROR(nullptr, handle, "Init %s channel %d:%d failed with %d\n", K::kName, id, handle, ret);
        return VORL_EUNDEF;
    }
    ret = channel->Start();
    if (ret != 0) {
        // Open had succeeded, so Close comes before the deletion.
        channel->Close();
        used.reset();
        engine->DeleteChannel(id);
        VORL_LOG_ERROR(nullptr, handle, "start %s channel %d:%d failed with %d\n", K::kName, id, handle, ret);
        return VORL_EUNDEF;
    }
    vorl_rwlock_guard hold(vorl_webrtc.lock, vorl_rwlock_guard::write);
    if (holds_channel(e)) {
        // The lock is released first, so the engine's Stop, Close and delete do not run under it.
        hold.unlock();
        channel->Stop();
        channel->Close();
        used.reset();
        engine->DeleteChannel(id);
        return VORL_ECONFLICT;
    }
    used.reset();  // from here the entry's count keeps it
    e->send = send != 0;
    // The disable flag is cleared with the same ordering the lock-free get uses to read it.
    __atomic_store_n(&e->disable, false, __ATOMIC_SEQ_CST);
    e->sync_with = -1;
    e->channel = channel;
    // The count starts at 0. The first get takes the locked path and raises it to 1, and only the
    // put that lowers it from 1 to 0 destroys the channel.
    vorl_atomic_set(&e->ref, 0);
    // Stored last with release order, so a lock-free reader that sees the id also sees send,
    // disable, sync_with and the channel.
    __atomic_store_n(&e->webrtc_channel_id, id, __ATOMIC_RELEASE);
    VORL_LOG_INFO(nullptr, handle, "create %s webrtc channel: h=%d c=%d send %lu\n", K::kName, handle, id,
                  static_cast<unsigned long>(send));
    return VORL_OK;
}

bool disabled(const channel_map* e) { return __atomic_load_n(&e->disable, __ATOMIC_SEQ_CST); }

// Returns the channel with one more reference, or null with *why set: VORL_EPARAM for a bad
// handle, VORL_ENOTINITED before the start or for an empty slot, and VORL_EBUSY for a disabled
// channel.
template <class K>
typename K::Channel* get_channel(s32 handle, s32* why) {
    if (!valid_handle(handle)) {
        *why = VORL_EPARAM;
        return nullptr;
    }
    channel_map* e = &K::map()[handle];
    *why = VORL_ENOTINITED;
    if (!started() || !holds_channel(e)) return nullptr;
    // While someone holds a reference the channel cannot go (only the put that takes the
    // count from 1 to 0 destroys it), so the count is raised without the lock from 1 up:
    // the per-frame get/put pairs of the extraction take this way. A get that saw the
    // disable flag clear went before the disable, as one that took the lock first does.
    for (s32 ref = vorl_atomic_read(&e->ref); ref >= 1 && !disabled(e); ref = vorl_atomic_read(&e->ref)) {
        if (vorl_atomic_cas(&e->ref, ref, ref + 1)) {
            *why = VORL_OK;
            return static_cast<typename K::Channel*>(e->channel);
        }
    }
    // The read lock excludes the last put, which takes the write lock, so the slot cannot be
    // emptied between the check and the increment. This path is also the only one that raises a
    // count of 0.
    vorl_rwlock_guard hold(vorl_webrtc.lock, vorl_rwlock_guard::read);
    if (!holds_channel(e)) return nullptr;
    if (e->disable) {
        *why = VORL_EBUSY;
        return nullptr;
    }
    // Example: right after a create the count is 0, so the loop above does not run and this
    // increment makes it 1.
    vorl_atomic_inc(&e->ref);
    *why = VORL_OK;
    return static_cast<typename K::Channel*>(e->channel);
}

// Unbinding of lip sync; exactly one of the entries is given. Under the write lock.
s32 avunsync_channel(channel_map* video, channel_map* audio) {
    // Giving both entries, or neither, is refused.
    if ((video != nullptr) == (audio != nullptr)) return VORL_EPARAM;
    channel_map* given = video ? video : audio;
    if (!holds_channel(given) || given->send) return VORL_EPARAM;
    // There is no binding, so nothing needs undoing.
    if (given->sync_with == -1) return VORL_OK;
    VorlVie* engine = vorl_webrtc.video_engine;
    if (video) {
        channel_map* partner = audio_entry(video->sync_with);
        if (!pairable(partner)) {
            // When the partner is gone or is no longer a receive channel, only this side's binding
            // is cleared, and the call still reports VORL_EUNDEF.
            video->sync_with = -1;
            return VORL_EUNDEF;
        }
        // A refused disconnect leaves both bindings as they were.
        if (engine->DisconnectVoiceChannel(video->webrtc_channel_id) != 0) return VORL_EUNDEF;
        video->sync_with = -1;
        partner->sync_with = -1;
        return VORL_OK;
    }
    channel_map* partner = video_entry(audio->sync_with);
    if (!pairable(partner)) return VORL_EUNDEF;
    // The audio side unbinds only a video channel that is bound back to it.
    if (partner->sync_with != audio_handle_of(audio)) return VORL_ECONFLICT;
    if (engine->DisconnectVoiceChannel(partner->webrtc_channel_id) != 0) return VORL_EUNDEF;
    partner->sync_with = -1;
    audio->sync_with = -1;
    return VORL_OK;
}

// Binding of a video and an audio receive channel. Under the write lock.
s32 avsync_channel(s32 video_handle, channel_map* video, s32 audio_handle, channel_map* audio) {
    // Both handles and both entries are required; one-sided requests go to avunsync_channel
    // instead.
    if (!video || !audio || video_handle == -1 || audio_handle == -1) return VORL_EPARAM;
    if (!pairable(video) || !pairable(audio)) return VORL_EPARAM;
    // Only the audio side's existing binding is checked. If it is bound to another video channel,
    // that is a conflict; if it is already bound both ways to this pair, the result is VORL_OK
    // without an engine call.
    if (audio->sync_with != -1) {
        if (audio->sync_with != video_handle) return VORL_ECONFLICT;
        if (video->sync_with == audio_handle) return VORL_OK;
    }
    if (vorl_webrtc.video_engine->ConnectVoiceChannel(video->webrtc_channel_id, audio->webrtc_channel_id) != 0)
        return VORL_EUNDEF;
    // The bindings are recorded only after the engine has connected the channels.
    video->sync_with = audio_handle;
    audio->sync_with = video_handle;
    return VORL_OK;
}

// The lip-sync binding a last put leaves behind.
void unbind_on_last_put(VideoKind, s32, channel_map* e) { avunsync_channel(e, nullptr); }

// The audio side's last put disconnects only a video partner that is still pairable and bound back
// to it; a refused disconnect leaves both bindings in place.
void unbind_on_last_put(AudioKind, s32 handle, channel_map* e) {
    if (e->send || e->sync_with == -1) return;
    channel_map* video = video_entry(e->sync_with);
    if (!pairable(video) || video->sync_with != handle) return;
    if (vorl_webrtc.video_engine->DisconnectVoiceChannel(video->webrtc_channel_id) == 0) {
        video->sync_with = -1;
        e->sync_with = -1;
    }
}

// Gives back one reference. The put that lowers the count from 1 to 0 unbinds lip sync, stops,
// closes and deletes the engine channel, and empties the slot. Example: a count of 3 drops to 2 in
// the loop below, while a count of 1 goes to the locked path, drops to 0 and destroys the channel.
template <class K>
s32 put_channel(s32 handle) {
    if (!valid_handle(handle)) return VORL_EPARAM;
    if (!started()) return VORL_ENOTINITED;
    channel_map* e = &K::map()[handle];
    // A put that is not the last one needs no lock: the count is lowered while it stays
    // above 1, and a count above 1 means the channel is there (it goes only at 0). The
    // per-frame get/put pairs of the extraction take this way.
    if (!holds_channel(e)) return VORL_ENOTINITED;
    for (s32 ref = vorl_atomic_read(&e->ref); ref > 1; ref = vorl_atomic_read(&e->ref)) {
        if (vorl_atomic_cas(&e->ref, ref, ref - 1)) return VORL_OK;
    }
    vorl_rwlock_guard hold(vorl_webrtc.lock, vorl_rwlock_guard::write);
    if (!holds_channel(e)) return VORL_ENOTINITED;
    // Decided on the atomic result under the write lock: no get runs in between.
    if (vorl_atomic_dec(&e->ref) != 0) return VORL_OK;
    s32 id = e->webrtc_channel_id;
    VORL_LOG_INFO(nullptr, handle, "destroy %s webrtc channel: h=%d c=%d\n", K::kName, handle, id);
    // The binding is undone while both channels still exist in the engine.
    unbind_on_last_put(K{}, handle, e);
    typename K::Engine* engine = K::engine();
    bool found = false;
    if (auto channel = engine->UseChannel(id)) {  // let go before the deletion waits for it
        found = true;
        channel->Stop();
        channel->Close();
    }
    if (found) {
        engine->DeleteChannel(id);
    } else {
        // The engine no longer knew the channel, so only the slot is cleared.
        VORL_LOG_ERROR(nullptr, handle, "webrtc %s channel %d freed by others\n", K::kName, id);
    }
    e->channel = nullptr;
    // From this release store on, lock-free checks see the slot as free.
    __atomic_store_n(&e->webrtc_channel_id, -1, __ATOMIC_RELEASE);
    return VORL_OK;
}

// Asks the engine channel to abort without giving up the slot or any reference. It also returns
// VORL_ENOTINITED when the engine no longer knows the channel.
template <class K>
s32 abort_channel(s32 handle) {
    if (!valid_handle(handle)) return VORL_EPARAM;
    if (!started()) return VORL_ENOTINITED;
    channel_map* e = &K::map()[handle];
    vorl_rwlock_guard hold(vorl_webrtc.lock, vorl_rwlock_guard::write);
    if (!holds_channel(e)) return VORL_ENOTINITED;
    auto channel = K::engine()->UseChannel(e->webrtc_channel_id);
    if (!channel) return VORL_ENOTINITED;
    return channel->Abort() != 0 ? VORL_EUNDEF : VORL_OK;
}

// Marks the channel disabled. Later gets on either path are refused, while references already
// taken stay usable and their puts still count down.
template <class K>
s32 disable_channel(s32 handle) {
    if (!valid_handle(handle)) return VORL_EPARAM;
    if (!started()) return VORL_ENOTINITED;
    channel_map* e = &K::map()[handle];
    vorl_rwlock_guard hold(vorl_webrtc.lock, vorl_rwlock_guard::write);
    if (!holds_channel(e)) return VORL_ENOTINITED;
    __atomic_store_n(&e->disable, true, __ATOMIC_SEQ_CST);
    return VORL_OK;
}

// Reports the flag under the read lock; an empty slot gives VORL_ENOTINITED instead of a result.
template <class K>
s32 channel_disabled(s32 handle, BOOL32* disabled) {
    if (!valid_handle(handle) || !disabled) return VORL_EPARAM;
    if (!started()) return VORL_ENOTINITED;
    channel_map* e = &K::map()[handle];
    vorl_rwlock_guard hold(vorl_webrtc.lock, vorl_rwlock_guard::read);
    if (!holds_channel(e)) return VORL_ENOTINITED;
    *disabled = e->disable ? 1 : 0;
    return VORL_OK;
}

// An empty slot reads as destroyed (1), and a held one as 0.
template <class K>
s32 channel_destroyed(s32 handle, BOOL32* destroyed) {
    if (!valid_handle(handle) || !destroyed) return VORL_EPARAM;
    if (!started()) return VORL_ENOTINITED;
    channel_map* e = &K::map()[handle];
    vorl_rwlock_guard hold(vorl_webrtc.lock, vorl_rwlock_guard::read);
    *destroyed = holds_channel(e) ? 0 : 1;
    return VORL_OK;
}

// Builds the engine codec from the codec table row for the payload type and sets it on the send or
// the receive side of the channel.
s32 set_audio_ptype(s32 handle, u32 media_type, BOOL32 send, u32 pacts) {
    const vorl_audio_codec_param_t* row = vorl_find_audio_codec(media_type);
    if (!row) {
        VORL_LOG_WARNING(nullptr, handle, "audio channel %ld unknown ptype %lu\n", static_cast<long>(handle),
                         static_cast<unsigned long>(media_type));
        return VORL_ENOTSUPP;
    }
    webrtc::CodecInst codec;
    memset(&codec, 0, sizeof(codec));
    codec.pltype = static_cast<int>(media_type);
    snprintf(codec.plname, sizeof(codec.plname), "%s", row->name);
    codec.plfreq = row->freq * 1000;
    codec.channels = row->channels;
    codec.rate = row->rate;
    // The row's pacms is kept unless the peer's step pacts is given. Example with pacts 1000 at
    // 48000 Hz: (1,000,000 + 24,000) / 48,000 = 21.33, which is cut to 21 ms.
    codec.pacms = row->pacms;
    // The peer's timestamp step per packet, in ms rounded to nearest.
    if (pacts != 0 && codec.plfreq != 0)
        codec.pacms = static_cast<int>((pacts * 1000.0 + 0.5 * codec.plfreq) / codec.plfreq);
    s32 why = VORL_OK;
    VorlVoc* channel = get_channel<AudioKind>(handle, &why);
    // Any failure of the get, including a disabled channel, is reported as VORL_ENOTINITED.
    if (!channel) return VORL_ENOTINITED;
    s32 ret = send ? channel->SetSendPtype(codec) : channel->SetRecvPtype(codec);
    // The put pairs with the get above; its result does not change the answer.
    put_channel<AudioKind>(handle);
    return ret != 0 ? VORL_EUNDEF : VORL_OK;
}

// Prints the held slots of one map without the holder lock. Each field is read on its own, so one
// line may mix values from before and after a concurrent change.
template <class K>
void list_channels(const char* head) {
    vorl_print("%s", head);
    // Before the engines start (and after a reset) the maps are zeroed, not yet marked empty.
    if (!started()) return;
    for (s32 i = 0; i < VORL_WEBRTC_MAX_CHANNELS; ++i) {
        const channel_map* e = &K::map()[i];
        s32 id = channel_id_of(e);
        if (id < 0) continue;
        vorl_print("%d.\twebrtc channel_id=%d refcount=%d send=%s disable=%s\n", i, id, vorl_atomic_read(&e->ref),
                   __atomic_load_n(&e->send, __ATOMIC_RELAXED) ? "true" : "false",
                   __atomic_load_n(&e->disable, __ATOMIC_RELAXED) ? "true" : "false");
    }
}

}  // namespace

// Entry and exit traces of the holder's operations.
#define HOLDER_ENTER(handle) VORL_FUNCTR_ENTER(nullptr, handle)
#define HOLDER_RETURN(handle, expr) VORL_FUNCTR_RETURN(nullptr, handle, (expr))

// Wraps get_channel in entry and exit traces; the caller owns the returned reference and gives it
// back with the matching put.
template <class K>
static typename K::Channel* traced_get(s32 handle) {
    HOLDER_ENTER(handle);
    s32 why = VORL_OK;
    typename K::Channel* channel = get_channel<K>(handle, &why);
    // No channel yet is the normal state of a started receiver before its first media, and
    // its pace task asks every 10 ms: only real failures (a bad handle, a disabled channel)
    // get the error line. The exit line still shows the result.
    if (why != VORL_ENOTINITED) VORL_ERRORTR(nullptr, handle, why);
    VORL_FUNCTR_EXIT(nullptr, handle, why);
    return channel;
}

s32 vorl_create_audio_channel(s32 handle, BOOL32 send) {
    HOLDER_ENTER(handle);
    HOLDER_RETURN(handle, create_channel<AudioKind>(handle, send));
}
s32 vorl_create_video_channel(s32 handle, BOOL32 send) {
    HOLDER_ENTER(handle);
    HOLDER_RETURN(handle, create_channel<VideoKind>(handle, send));
}
VorlVoc* vorl_get_audio_channel(s32 handle) { return traced_get<AudioKind>(handle); }
VorlVic* vorl_get_video_channel(s32 handle) { return traced_get<VideoKind>(handle); }
s32 vorl_put_audio_channel(s32 handle) {
    HOLDER_ENTER(handle);
    HOLDER_RETURN(handle, put_channel<AudioKind>(handle));
}
s32 vorl_put_video_channel(s32 handle) {
    HOLDER_ENTER(handle);
    HOLDER_RETURN(handle, put_channel<VideoKind>(handle));
}
// Destroy is only a put: the channel goes away only when this put releases the last reference.
s32 vorl_destroy_audio_channel(s32 handle) { return vorl_put_audio_channel(handle); }
s32 vorl_destroy_video_channel(s32 handle) { return vorl_put_video_channel(handle); }
s32 vorl_abort_audio_channel(s32 handle) {
    HOLDER_ENTER(handle);
    HOLDER_RETURN(handle, abort_channel<AudioKind>(handle));
}
s32 vorl_abort_video_channel(s32 handle) {
    HOLDER_ENTER(handle);
    HOLDER_RETURN(handle, abort_channel<VideoKind>(handle));
}
s32 vorl_disable_audio_channel(s32 handle) {
    HOLDER_ENTER(handle);
    HOLDER_RETURN(handle, disable_channel<AudioKind>(handle));
}
s32 vorl_disable_video_channel(s32 handle) {
    HOLDER_ENTER(handle);
    HOLDER_RETURN(handle, disable_channel<VideoKind>(handle));
}
s32 vorl_audio_channel_disabled(s32 handle, BOOL32* disabled) {
    HOLDER_ENTER(handle);
    HOLDER_RETURN(handle, channel_disabled<AudioKind>(handle, disabled));
}
s32 vorl_video_channel_disabled(s32 handle, BOOL32* disabled) {
    HOLDER_ENTER(handle);
    HOLDER_RETURN(handle, channel_disabled<VideoKind>(handle, disabled));
}
s32 vorl_audio_channel_destroyed(s32 handle, BOOL32* destroyed) {
    HOLDER_ENTER(handle);
    HOLDER_RETURN(handle, channel_destroyed<AudioKind>(handle, destroyed));
}
s32 vorl_video_channel_destroyed(s32 handle, BOOL32* destroyed) {
    HOLDER_ENTER(handle);
    HOLDER_RETURN(handle, channel_destroyed<VideoKind>(handle, destroyed));
}

// Null until the start is published, and null again after a reset.
VorlVoe* vorl_audio_engine(void) { return started() ? vorl_webrtc.audio_engine : nullptr; }
VorlVie* vorl_video_engine(void) { return started() ? vorl_webrtc.video_engine : nullptr; }

s32 webrtc_set_audio_ptype(s32 handle, u32 media_type, BOOL32 send) {
    HOLDER_ENTER(handle);
    HOLDER_RETURN(handle, set_audio_ptype(handle, media_type, send, 0));
}

s32 webrtc_set_audio_ptype_ex(s32 handle, u32 media_type, BOOL32 send, u32 pacts) {
    HOLDER_ENTER(handle);
    HOLDER_RETURN(handle, set_audio_ptype(handle, media_type, send, pacts));
}

s32 webrtc_set_video_ptype(s32 handle, u32 media_type, BOOL32 send) {
    HOLDER_ENTER(handle);
    // Only payload types 106 (named H264) and 108 (named H265) are known; any other gives
    // VORL_ENOTSUPP without touching the channel.
    const char* name = media_type == 106 ? "H264" : media_type == 108 ? "H265" : nullptr;
    if (!name) {
        VORL_LOG_WARNING(nullptr, handle, "video channel %ld unknown ptype %lu\n", static_cast<long>(handle),
                         static_cast<unsigned long>(media_type));
        HOLDER_RETURN(handle, VORL_ENOTSUPP);
    }
    webrtc::VideoCodec codec;
    memset(&codec, 0, sizeof(codec));
    codec.plType = static_cast<unsigned char>(media_type);
    snprintf(codec.plName, sizeof(codec.plName), "%s", name);
    s32 why = VORL_OK;
    VorlVic* channel = get_channel<VideoKind>(handle, &why);
    // As for audio, every get failure is reported as VORL_ENOTINITED.
    if (!channel) HOLDER_RETURN(handle, VORL_ENOTINITED);
    s32 ret = send ? channel->SetSendPtype(codec) : channel->SetRecvPtype(codec);
    put_channel<VideoKind>(handle);
    HOLDER_RETURN(handle, ret != 0 ? VORL_EUNDEF : VORL_OK);
}

// Pairs a video and an audio receive channel, or, with -1 on one side, unbinds the other side's
// channel. The checks before the lock only reject bad or empty handles; avsync_channel and
// avunsync_channel test the entries again under the write lock. Traces are logged under the video
// handle, even when it is -1.
s32 webrtc_avsync_channels(s32 video_handle, s32 audio_handle) {
    HOLDER_ENTER(video_handle);
    if (!started()) HOLDER_RETURN(video_handle, VORL_ENOTINITED);
    if (video_handle == -1 && audio_handle == -1) HOLDER_RETURN(video_handle, VORL_EPARAM);
    if ((video_handle != -1 && !valid_handle(video_handle)) || (audio_handle != -1 && !valid_handle(audio_handle)))
        HOLDER_RETURN(video_handle, VORL_EPARAM);
    channel_map* video = video_handle != -1 ? video_entry(video_handle) : nullptr;
    channel_map* audio = audio_handle != -1 ? audio_entry(audio_handle) : nullptr;
    if (video && !holds_channel(video)) HOLDER_RETURN(video_handle, VORL_ENOTINITED);
    if (audio && !holds_channel(audio)) HOLDER_RETURN(video_handle, VORL_ENOTINITED);
    vorl_rwlock_guard hold(vorl_webrtc.lock, vorl_rwlock_guard::write);
    s32 ret;
    if (!audio) {
        ret = avunsync_channel(video, nullptr);
    } else if (!video) {
        ret = avunsync_channel(nullptr, audio);
    } else {
        ret = avsync_channel(video_handle, video, audio_handle, audio);
    }
    hold.unlock();
    HOLDER_RETURN(video_handle, ret);
}

// Flag 0 lists both maps, 2 lists only video and 1 only audio; any other value prints nothing.
s32 qvwc(u32 print_flag) {
    if (print_flag == 0 || print_flag == 2) list_channels<VideoKind>("video channels:\n");
    if (print_flag == 0 || print_flag == 1) list_channels<AudioKind>("\naudio channels:\n");
    return VORL_OK;
}

// The destination value is passed to the trace unchecked.
s32 qvwd(s32 trace_dst) {
    Trace::SetTraceDst(static_cast<u32>(trace_dst));
    return VORL_OK;
}

s32 qvwt(void) {
    Trace::TruncateTraceFile();
    return VORL_OK;
}

// A negative engine or channel sets the trace id filter to -1. Otherwise the filter is the engine
// in the high 16 bits plus the channel's low 16 bits; for example, engine 1 and channel 3 give
// 65539. The level filter is set in every case.
s32 qvwl(s32 engine, s32 channel, u32 level) {
    if (engine < 0 || channel < 0) {
        Trace::SetIdFilter(-1);
    } else {
        // Computed unsigned: a large engine id wraps instead of overflowing.
        s32 id = static_cast<s32>((static_cast<u32>(engine) << 16) + (static_cast<u32>(channel) & 0xffffu));
        // An id that wrapped below -1 leaves the previous id filter in place.
        if (id >= -1) Trace::SetIdFilter(id);
    }
    Trace::SetLevelFilter(level);
    return VORL_OK;
}

s32 qvwg(void) {
    VorlVic::DumpCfg();
    VorlVoc::DumpCfg();
    return VORL_OK;
}

// Takes effect at the next start only; engines already made stay as they are.
void vorl_webrtc_set_engine_makers(vorl_webrtc_vie_maker_t vie, vorl_webrtc_voe_maker_t voe) {
    g_vie_maker = vie;
    g_voe_maker = voe;
}

// Tears the holder down under its write lock. Every held channel of both maps is stopped, closed
// and deleted, the trace sink is removed before the engines are deleted, and the record is zeroed
// so that initted is 0 and the next create starts again.
void vorl_webrtc_reset(void) {
    if (!started()) return;
    SDL_RwlockWrlock(vorl_webrtc.lock);
    for (s32 i = 0; i < VORL_WEBRTC_MAX_CHANNELS; ++i) {
        channel_map* v = video_entry(i);
        if (holds_channel(v)) {
            // ChannelPtr is used here instead of UseChannel, so no engine reference is held across
            // DeleteChannel.
            if (VorlVic* c = vorl_webrtc.video_engine->ChannelPtr(v->webrtc_channel_id)) {
                c->Stop();
                c->Close();
                vorl_webrtc.video_engine->DeleteChannel(v->webrtc_channel_id);
            }
        }
        channel_map* a = audio_entry(i);
        if (holds_channel(a)) {
            if (VorlVoc* c = vorl_webrtc.audio_engine->ChannelPtr(a->webrtc_channel_id)) {
                c->Stop();
                c->Close();
                vorl_webrtc.audio_engine->DeleteChannel(a->webrtc_channel_id);
            }
        }
    }
    // Unhooked before the engines and the trace are released.
    vorl_set_engine_trace_sink(nullptr);
    delete vorl_webrtc.video_engine;
    delete vorl_webrtc.audio_engine;
    SDL_RwlockUnlock(vorl_webrtc.lock);
    SDL_DestroyRwlock(vorl_webrtc.lock);
    Trace::ReturnTrace();
    // The maps are left zeroed instead of marked empty, which is why list_channels checks
    // started() first. The console copier made at the first start remains.
    memset(static_cast<void*>(&vorl_webrtc), 0, sizeof(vorl_webrtc));
}
