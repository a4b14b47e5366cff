/*
 * Owns the voice channels and hands out their ids, starting from the lowest free one, and answers
 * A/V sync queries against them. Channels live in voc_map_ under voc_critsect_. UseChannel returns
 * a counted reference through voc_uses_, and DeleteChannel waits for those references to end
 * before it frees a channel. The sync methods look up their channel through UseChannel, so a
 * deletion on another thread cannot free the channel while a call is still using it.
 */
#include "webrtc/vorl_engine/vorl_voe.h"

#include "webrtc/modules/utility/interface/process_thread.h"
#include "webrtc/system_wrappers/interface/clock.h"
#include "webrtc/system_wrappers/interface/critical_section_wrapper.h"
#include "webrtc/system_wrappers/interface/trace.h"

namespace webrtc {

// VorlVoe derives from this interface, so the engine itself serves as its sync interface.
VorlVoeVideoSync* VorlVoeVideoSync::GetInterface(VorlVoe* engine) { return engine; }

int VorlVoeVideoSync::Release() { return 0; }

// Always reports an empty playout buffer and success, for any channel id, including unknown ones.
int VorlVoeVideoSync::GetPlayoutBufferSize(int, int& buffer_ms) {
    buffer_ms = 0;
    return 0;
}

int VorlVoeVideoSync::SetMinimumPlayoutDelay(int channel, int delay_ms) {
    // The reference holds the channel until the method returns; an unknown id gives an empty ref,
    // and the call returns -1.
    VorlVocRef voc = engine_->UseChannel(channel);
    if (!voc) {
        Trace::Add(kTraceError, kTraceVoice, -1, "SetMinimumPlayoutDelay() failed to locate channel");
        return -1;
    }
    return voc->SetMinimumDelay(delay_ms);
}

int VorlVoeVideoSync::SetInitialPlayoutDelay(int channel, int delay_ms) {
    VorlVocRef voc = engine_->UseChannel(channel);
    if (!voc) {
        Trace::Add(kTraceError, kTraceVoice, -1, "SetInitialPlayoutDelay() failed to locate channel");
        return -1;
    }
    return voc->SetInitialPlayoutDelay(delay_ms);
}

int VorlVoeVideoSync::GetDelayEstimate(int channel, int* jitter_buffer_delay_ms, int* playout_buffer_delay_ms) {
    VorlVocRef voc = engine_->UseChannel(channel);
    if (!voc) {
        Trace::Add(kTraceError, kTraceVoice, -1, "GetDelayEstimate() failed to locate channel");
        return -1;
    }
    return voc->GetDelayEstimate(jitter_buffer_delay_ms, playout_buffer_delay_ms);
}

int VorlVoeVideoSync::GetRtpRtcp(int channel, RtpRtcp*& module) {
    VorlVocRef voc = engine_->UseChannel(channel);
    if (!voc) {
        Trace::Add(kTraceError, kTraceVoice, -1, "GetRtpRtcp() failed to locate channel");
        return -1;
    }
    // The reference ends when this method returns, so the module pointer handed out outlives its
    // protection; KeepModule re-establishes it.
    module = voc->rtp_rtcp();
    return 0;
}

bool VorlVoeVideoSync::KeepModule(int channel, const RtpRtcp* module, VorlVocRef* kept) {
    // Without an engine there is no channel to keep, so the module is taken as still valid.
    if (!engine_) return true;
    // Quietly: GetRtpRtcp traced a missing channel already. Only the module of the channel
    // now kept is safe to read; the id may name one made after that module's was deleted.
    *kept = engine_->UseChannel(channel, nullptr);
    // Comparing pointers catches id reuse: if channel 3 is deleted and a new channel 3 is created,
    // the new module differs and this returns false.
    if (*kept && (*kept)->rtp_rtcp() == module) return true;
    kept->reset();
    return false;
}

VorlVoe::VorlVoe(int engine_id, Clock* clock)
    : VorlVoeVideoSync(this), module_process_thread_(ProcessThread::CreateProcessThread(engine_id, clock)),
      engine_id_(engine_id), clock_(clock), voc_critsect_(CriticalSectionWrapper::CreateCriticalSection()),
      free_channel_ids_(kVoiceEngineMaxNumChannels, true), free_channel_ids_size_(kVoiceEngineMaxNumChannels) {
    Trace::Add(kTraceMemory, kTraceVoice, TraceId(), "VorlVoe::VorlVoe(engine_id: %d)", engine_id);
    module_process_thread_->Start();
}

VorlVoe::~VorlVoe() {
    Trace::Add(kTraceMemory, kTraceVoice, TraceId(), "VorlVoe Destructor, engine_id: %d", engine_id_);
    // Channels leave the thread before they go, so it is stopped first: none runs meanwhile.
    module_process_thread_->Stop();
    // Ids are gathered under the lock but deleted outside it, because DeleteChannel takes
    // voc_critsect_ itself and then waits on references.
    std::vector<int> ids;
    {
        CriticalSectionScoped lock(voc_critsect_.get());
        for (const auto& entry : voc_map_) ids.push_back(entry.first);
    }
    for (int id : ids) DeleteChannel(id);
    ProcessThread::DestroyProcessThread(module_process_thread_);
}

// Caller holds voc_critsect_. Linear scan for the lowest free id: with ids 0 and 1 in use and 2
// freed, this returns 2. It returns -1 once all 1024 are in use.
int VorlVoe::FreeChannelId() {
    for (int id = 0; id < free_channel_ids_size_; ++id) {
        if (free_channel_ids_[id]) {
            free_channel_ids_[id] = false;
            return id;
        }
    }
    return -1;
}

void VorlVoe::ReturnChannelId(int channel_id) {
    // Out-of-range ids are ignored, so a bad id cannot write past the vector.
    if (channel_id >= 0 && channel_id < free_channel_ids_size_) free_channel_ids_[channel_id] = true;
}

int VorlVoe::CreateChannel(int* channel_id) {
    CriticalSectionScoped lock(voc_critsect_.get());
    const int id = FreeChannelId();
    if (id < 0) {
        Trace::Add(kTraceError, kTraceVoice, TraceId(), "Max number of channels reached: %d",
                   static_cast<int>(voc_map_.size()));
        return -1;
    }
    // The map owns the raw pointer until DeleteChannel erases it.
    voc_map_[id] = new VorlVoc(id, engine_id_, module_process_thread_, clock_);
    if (channel_id) *channel_id = id;
    return 0;
}

int VorlVoe::DeleteChannel(int channel_id) {
    VorlVoc* voc = nullptr;
    {
        CriticalSectionScoped lock(voc_critsect_.get());
        VorlVocMap::iterator it = voc_map_.find(channel_id);
        if (it == voc_map_.end()) {
            Trace::Add(kTraceError, kTraceVoice, TraceId(), "%s Channel doesn't exist: %d", "DeleteChannel",
                       channel_id);
            return -1;
        }
        voc = it->second;
        voc_map_.erase(it);
        // The id becomes reusable before the old channel is freed, so a new channel can share the
        // id while this one is still being waited on.
        ReturnChannelId(channel_id);
    }
    // Out of the map no new reference can be taken; those held end their calls first.
    voc_uses_.WaitUnused(voc);
    delete voc;
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "%s Channel %d deleted", "DeleteChannel", channel_id);
    return 0;
}

VorlVoc* VorlVoe::FindLocked(int channel_id) {
    VorlVocMap::iterator it = voc_map_.find(channel_id);
    return it == voc_map_.end() ? nullptr : it->second;
}

VorlVoc* VorlVoe::ChannelPtr(int channel_id) {
    CriticalSectionScoped lock(voc_critsect_.get());
    VorlVoc* voc = FindLocked(channel_id);
    if (!voc) {
        Trace::Add(kTraceError, kTraceVoice, TraceId(), "%s Channel doesn't exist: %d", "ChannelPtr", channel_id);
    }
    return voc;
}

VorlVocRef VorlVoe::UseChannel(int channel_id, const char* caller) {
    CriticalSectionScoped lock(voc_critsect_.get());
    VorlVoc* voc = FindLocked(channel_id);
    if (!voc) {
        if (caller) Trace::Add(kTraceError, kTraceVoice, TraceId(), "%s Channel doesn't exist: %d", caller, channel_id);
        return VorlVocRef();
    }
    // Acquiring under the same lock as the lookup means DeleteChannel cannot erase the channel
    // between the find and the count.
    voc_uses_.Acquire(voc);
    return VorlVocRef(voc, &voc_uses_);
}

int VorlVoe::SetBweStatus(int channel_id, bool enable) {
    CriticalSectionScoped lock(voc_critsect_.get());
    VorlVoc* voc = FindLocked(channel_id);
    // The lock is held for the whole channel call, so DeleteChannel blocks at its erase until this
    // returns. An unknown id gives -1 with no trace.
    return voc ? voc->SetBweStatus(enable) : -1;
}

int VorlVoe::SetBweSendBitrate(int channel_id, uint32_t max_bps, uint32_t min_bps, uint32_t start_bps) {
    CriticalSectionScoped lock(voc_critsect_.get());
    VorlVoc* voc = FindLocked(channel_id);
    return voc ? voc->SetBweSendBitrate(max_bps, min_bps, start_bps) : -1;
}

int VorlVoe::SetBweSendBitrate(int channel_id, uint32_t current_bps) {
    CriticalSectionScoped lock(voc_critsect_.get());
    VorlVoc* voc = FindLocked(channel_id);
    return voc ? voc->SetBweSendBitrate(current_bps) : -1;
}

int VorlVoe::GetBweSendStatus(int channel_id, std::vector<VorlVocBweReceiver>& receivers) {
    CriticalSectionScoped lock(voc_critsect_.get());
    VorlVoc* voc = FindLocked(channel_id);
    return voc ? voc->GetBweSendStatus(receivers) : -1;
}

}  // namespace webrtc
