// Video engine: channel ids and groups, the BWE status round and the voice binding.
#include "webrtc/vorl_engine/vorl_vie.h"

#include <string.h>

#include "webrtc/modules/rtp_rtcp/include/rtp_rtcp.h"
#include "webrtc/modules/utility/interface/process_thread.h"
#include "webrtc/system_wrappers/interface/clock.h"
#include "webrtc/system_wrappers/interface/critical_section_wrapper.h"
#include "webrtc/system_wrappers/interface/trace.h"
#include "webrtc/video_engine/call_stats.h"
#include "webrtc/vorl_engine/vorl_vic.h"
#include "webrtc/vorl_engine/vorl_vig.h"
#include "webrtc/vorl_engine/vorl_voe.h"

namespace webrtc {

// Two process threads are created: one for the channels' modules, and one on which this engine
// runs its own Process, the BWE status round. A null clock means the real-time clock.
VorlVie::VorlVie(int engine_id, Clock* clock)
    : module_process_thread_(ProcessThread::CreateProcessThread(engine_id, clock)),
      engine_process_thread_(ProcessThread::CreateProcessThread(engine_id, clock)), engine_id_(engine_id),
      critsect_(CriticalSectionWrapper::CreateCriticalSection()),
      clock_(clock ? clock : Clock::GetRealTimeClock()), free_channel_ids_(kViEMaxNumberOfChannels, true),
      free_channel_ids_size_(kViEMaxNumberOfChannels), voice_sync_interface_(nullptr), voice_engine_(nullptr),
      bwe_check_ms_(clock_->TimeInMilliseconds()), bwe_revision_(0) {
    Trace::Add(kTraceMemory, kTraceVideo, TraceId(), "VorlVie::VorlVie(engine_id: %d)", engine_id);
    module_process_thread_->Start();
    engine_process_thread_->Start();
    engine_process_thread_->RegisterModule(this);
}

VorlVie::~VorlVie() {
    Trace::Add(kTraceMemory, kTraceVideo, TraceId(), "VorlVie Destructor, engine_id: %d", engine_id_);
    // Channels are deleted one at a time. The lock is held only to pick the next id, because
    // DeleteChannel takes the lock itself and waits for users outside it. The guard bounds the
    // loop at kViEMaxNumberOfChannels + 1 rounds.
    for (int guard = 0; guard <= kViEMaxNumberOfChannels; ++guard) {
        int id = -1;
        {
            CriticalSectionScoped lock(critsect_.get());
            if (vic_map_.empty()) break;
            id = vic_map_.begin()->first;
        }
        DeleteChannel(id);
    }
    // The engine stops taking BWE rounds before the threads stop. Groups left in vig_list_ are
    // deleted last, after every channel.
    engine_process_thread_->DeRegisterModule(this);
    module_process_thread_->Stop();
    engine_process_thread_->Stop();
    ProcessThread::DestroyProcessThread(module_process_thread_);
    ProcessThread::DestroyProcessThread(engine_process_thread_);
    module_process_thread_ = nullptr;
    engine_process_thread_ = nullptr;
    if (voice_sync_interface_) voice_sync_interface_->Release();
    for (VorlVig* group : vig_list_) delete group;
    vig_list_.clear();
}

// Called with critsect_ held. It takes the lowest free slot, so index 2 yields kViEChannelIdBase +
// 2, and returns -1 when all slots are taken.
int VorlVie::FreeChannelId() {
    for (int id = 0; id < free_channel_ids_size_; ++id) {
        if (free_channel_ids_[id]) {
            free_channel_ids_[id] = false;
            return kViEChannelIdBase + id;
        }
    }
    Trace::Add(kTraceError, kTraceVideo, TraceId(), "Max number of channels reached: %d",
               static_cast<int>(vic_map_.size()));
    return -1;
}

void VorlVie::ReturnChannelId(int channel_id) {
    const int index = channel_id - kViEChannelIdBase;
    // Ids outside the slot range are ignored.
    if (index >= 0 && index < free_channel_ids_size_) free_channel_ids_[index] = true;
}

// A linear search over the groups, with critsect_ held by the caller. A channel without a group
// yields null.
VorlVig* VorlVie::FindGroup(int channel_id) {
    for (VorlVig* group : vig_list_) {
        if (group->HasChannel(channel_id)) return group;
    }
    return nullptr;
}

// The returned group pointer is used after the lock is released.
VorlVig* VorlVie::GroupOf(int channel_id) {
    CriticalSectionScoped lock(critsect_.get());
    return FindGroup(channel_id);
}

VorlVic* VorlVie::FindLocked(int channel_id, const char* caller) {
    VorlVicMap::iterator it = vic_map_.find(channel_id);
    if (it == vic_map_.end()) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s Channel doesn't exist: %d", caller, channel_id);
        return nullptr;
    }
    return it->second;
}

// Called with critsect_ held. The channel is built on its group's shared estimator, REMB, bitrate
// controller, call stats and encoder feedback. A new group is listed only after the channel is in
// it, and the channel is then registered for call-stats updates.
int VorlVie::CreateChannelIn(int* channel_id, VorlVig* group) {
    const int id = FreeChannelId();
    if (id < 0) return -1;
    const bool new_group = group == nullptr;
    if (new_group) group = new VorlVig(engine_id_, id, module_process_thread_, clock_);
    VorlVic* vic = new VorlVic(id, engine_id_, module_process_thread_, group->GetRemoteBitrateEstimator(),
                               group->GetVieRemb(), group->GetBitrateController(),
                               group->GetBitrateController()->CreateRtcpBandwidthObserver(),
                               group->GetCallStats()->rtcp_rtt_observer(), group->GetEncoderStateFeedback(), clock_);
    vic_map_[id] = vic;
    if (channel_id) *channel_id = id;
    group->AddChannel(id);
    if (new_group) vig_list_.push_back(group);
    group->GetCallStats()->RegisterStatsObserver(vic);
    return 0;
}

int VorlVie::CreateChannel(int* channel_id) {
    CriticalSectionScoped lock(critsect_.get());
    return CreateChannelIn(channel_id, nullptr);
}

// Joins the group of original_channel, returning -1 without taking an id when that channel has no
// group.
int VorlVie::CreateChannel(int* channel_id, int original_channel, bool) {
    CriticalSectionScoped lock(critsect_.get());
    VorlVig* group = FindGroup(original_channel);
    if (!group) return -1;
    return CreateChannelIn(channel_id, group);
}

int VorlVie::DeleteChannel(int channel_id) {
    critsect_->Enter();
    VorlVic* vic = FindLocked(channel_id, "DeleteChannel");
    if (!vic) {
        critsect_->Leave();
        return -1;
    }
    // Removing the channel from the map first means UseChannel can no longer hand out new
    // references to it.
    vic_map_.erase(channel_id);
    ReturnChannelId(channel_id);
    VorlVig* group = FindGroup(channel_id);
    group->GetCallStats()->DeregisterStatsObserver(vic);
    // Detaches a receiver's module from the group's REMB before the group may go.
    vic->SetBweStatus(false);
    uint32_t remote_ssrc = 0;
    // The remote SSRC is read only when the channel has an RTP module, and otherwise 0 is passed
    // to the group.
    if (vic->rtp_rtcp()) vic->GetRemoteSSRC(&remote_ssrc);
    group->RemoveChannel(channel_id, remote_ssrc);
    const bool group_empty = group->Empty();
    if (group_empty) vig_list_.remove(group);
    critsect_->Leave();

    // Out of the map no new reference can be taken; those held end their calls first. The
    // channel leaves the module thread in its destructor, waiting for a running pass.
    vic_uses_.WaitUnused(vic);
    delete vic;
    if (group_empty) {
        Trace::Add(kTraceDebug, kTraceVideo, TraceId(), "%s ChannelGroup deleted for channel %d", "DeleteChannel",
                   channel_id);
        delete group;
    }
    Trace::Add(kTraceDebug, kTraceVideo, TraceId(), "%s Channel %d deleted", "DeleteChannel", channel_id);
    return 0;
}

VorlVic* VorlVie::ChannelPtr(int channel_id) {
    CriticalSectionScoped lock(critsect_.get());
    return FindLocked(channel_id, "ChannelPtr");
}

// Returns a counted reference that DeleteChannel waits on, or an empty one when the channel does
// not exist.
VorlVicRef VorlVie::UseChannel(int channel_id) {
    CriticalSectionScoped lock(critsect_.get());
    VorlVic* vic = FindLocked(channel_id, "ChannelPtr");
    if (!vic) return VorlVicRef();
    vic_uses_.Acquire(vic);
    return VorlVicRef(vic, &vic_uses_);
}

int VorlVie::SetBweStatus(int channel_id, bool enable) {
    CriticalSectionScoped lock(critsect_.get());
    VorlVig* group = FindGroup(channel_id);
    if (!group) return -1;
    return group->SetChannelBweStatus(vic_map_[channel_id], enable);
}

int VorlVie::SetBweSendBitrate(int channel_id, uint32_t max_bps, uint32_t min_bps, uint32_t start_bps) {
    CriticalSectionScoped lock(critsect_.get());
    VorlVig* group = FindGroup(channel_id);
    if (!group) return -1;
    return group->SetChannelBweSendBitrate(vic_map_[channel_id], max_bps, min_bps, start_bps);
}

int VorlVie::SetBweSendBitrate(int channel_id, uint32_t current_bps) {
    CriticalSectionScoped lock(critsect_.get());
    VorlVig* group = FindGroup(channel_id);
    if (!group) return -1;
    return group->SetChannelBweSendBitrate(vic_map_[channel_id], current_bps);
}

// Appends to receivers without clearing it, using the results of the last BWE round. Returns -1
// when the channel was not a reporting sender in that round.
int VorlVie::GetBweSendStatus(int channel_id, std::vector<VorlVicBweReceiver>& receivers, uint32_t& revision) {
    CriticalSectionScoped lock(critsect_.get());
    VorlVicBweMap::const_iterator it = bwe_vic_map_.find(channel_id);
    if (it == bwe_vic_map_.end()) return -1;
    revision = bwe_revision_;
    receivers.insert(receivers.end(), it->second.begin(), it->second.end());
    return 0;
}

int32_t VorlVie::TimeUntilNextProcess() {
    CriticalSectionScoped lock(critsect_.get());
    const int64_t left = bwe_check_ms_ + kBweCheckIntervalMs - clock_->TimeInMilliseconds();
    // Overdue rounds report 0 rather than a negative wait.
    return left < 0 ? 0 : static_cast<int32_t>(left);
}

int32_t VorlVie::Process() {
    CriticalSectionScoped lock(critsect_.get());
    const int64_t now = clock_->TimeInMilliseconds();
    // The round runs only once the interval has elapsed, and the check time moves to now.
    if (now - bwe_check_ms_ >= kBweCheckIntervalMs) {
        bwe_check_ms_ = now;
        Trace::Add(kTraceStateInfo, kTraceVideo, TraceId(), "BWE: Vie send status");
        ProcessBweSendStatus();
    }
    return 0;
}

// Order matters: collect fresh results, group them by cname, then bump the revision so readers can
// tell a new round, then trace it.
int VorlVie::ProcessBweSendStatus() {
    CriticalSectionScoped lock(critsect_.get());
    CollectBweSendStatus();
    GroupBweSendStatusByCname();
    IncrementBweSendStatus();
    DumpBweSendStatus();
    return 0;
}

int VorlVie::CollectBweSendStatus() {
    CriticalSectionScoped lock(critsect_.get());
    // Results are rebuilt every round. Only senders whose status query succeeds appear.
    bwe_vic_map_.clear();
    for (const auto& entry : vic_map_) {
        if (!entry.second->is_sender()) continue;
        std::vector<VorlVicBweReceiver> receivers;
        if (entry.second->GetBweSendStatus(receivers) == 0) bwe_vic_map_[entry.first] = std::move(receivers);
    }
    return 0;
}

// Receivers with the same cname under different sender channels get a shared group number, counted
// from 1 each round. Example: senders A and B each have a receiver with cname x, and C one with y.
// A's and B's receivers get 1, and C's keeps 0. Receivers are compared only with later channels.
int VorlVie::GroupBweSendStatusByCname() {
    CriticalSectionScoped lock(critsect_.get());
    uint32_t group = 0;
    for (auto it = bwe_vic_map_.begin(); it != bwe_vic_map_.end(); ++it) {
        for (VorlVicBweReceiver& r : it->second) {
            if (r.group != 0) continue;
            for (auto later = std::next(it); later != bwe_vic_map_.end(); ++later) {
                for (VorlVicBweReceiver& r2 : later->second) {
                    if (r2.group != 0 || strcmp(r.cname, r2.cname) != 0) continue;
                    if (r.group == 0) r.group = ++group;
                    r2.group = r.group;
                }
            }
        }
    }
    return 0;
}

int VorlVie::IncrementBweSendStatus() {
    CriticalSectionScoped lock(critsect_.get());
    ++bwe_revision_;
    return 0;
}

int VorlVie::DumpBweSendStatus() {
    CriticalSectionScoped lock(critsect_.get());
    Trace::Add(kTraceStateInfo, kTraceVideo, TraceId(), "Rev %lu", static_cast<unsigned long>(bwe_revision_));
    for (const auto& entry : bwe_vic_map_) {
        Trace::Add(kTraceStateInfo, kTraceVideo, TraceId(), "Vic %d", entry.first);
        int index = 0;
        for (const VorlVicBweReceiver& r : entry.second) {
            Trace::Add(kTraceStateInfo, kTraceVideo, TraceId(),
                       "R[%d] ssrc=%lu enabled=%d id=%llu group=%lu bitrate=%lu cname=%s", index++,
                       static_cast<unsigned long>(r.ssrc), r.enabled ? 1 : 0, static_cast<unsigned long long>(r.id),
                       static_cast<unsigned long>(r.group), static_cast<unsigned long>(r.bitrate), r.cname);
        }
    }
    return 0;
}

int VorlVie::SetVoiceEngine(VorlVoe* voice_engine) {
    CriticalSectionScoped lock(critsect_.get());
    // The new sync interface is obtained before anything changes, so a failure leaves the current
    // binding as it was.
    VorlVoeVideoSync* sync_interface = nullptr;
    if (voice_engine) {
        sync_interface = VorlVoeVideoSync::GetInterface(voice_engine);
        if (!sync_interface) {
            Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s Can't get audio sync interface from VoiceEngine.",
                       "SetVoiceEngine");
            return -1;
        }
    }
    // Each channel not waiting for its first key frame is given voice channel -1 with the new
    // interface, and waiting channels are skipped. The old interface is released only after that.
    for (const auto& entry : vic_map_) {
        if (entry.second->IsWaitFirstKeyFrame()) continue;
        entry.second->SetVoiceChannel(-1, sync_interface);
    }
    if (voice_sync_interface_) voice_sync_interface_->Release();
    voice_engine_ = voice_engine;
    voice_sync_interface_ = sync_interface;
    return 0;
}

int VorlVie::ConnectVoiceChannel(int channel_id, int audio_channel_id) {
    CriticalSectionScoped lock(critsect_.get());
    if (!voice_sync_interface_) {
        Trace::Add(kTraceError, kTraceVideo, ChannelTraceId(channel_id), "No VoE set");
        return -1;
    }
    VorlVicMap::iterator it = vic_map_.find(channel_id);
    if (it == vic_map_.end()) {
        Trace::Add(kTraceError, kTraceVideo, ChannelTraceId(channel_id), "channel %d not exist!\n", channel_id);
        return -1;
    }
    // Binds only through the interface set by SetVoiceEngine, and returns the channel's result.
    return it->second->SetVoiceChannel(audio_channel_id, voice_sync_interface_);
}

int VorlVie::DisconnectVoiceChannel(int channel_id) {
    CriticalSectionScoped lock(critsect_.get());
    VorlVic* vic = FindLocked(channel_id, "DisconnectVoiceChannel");
    if (!vic) return -1;
    // A channel still waiting for its first key frame stays bound, yet 0 is returned.
    if (!vic->IsWaitFirstKeyFrame()) vic->SetVoiceChannel(-1, nullptr);
    return 0;
}

VorlVoe* VorlVie::GetVoiceEngine() {
    CriticalSectionScoped lock(critsect_.get());
    return voice_engine_;
}

}  // namespace webrtc
